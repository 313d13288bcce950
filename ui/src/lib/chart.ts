// How the live measurements are drawn: one small chart per unit, so that every line can be read
// off an axis of its own unit (a counter in minutes beside temperatures beside a loop current).

export interface UnitChart {
  unit: string;     // '' for values without a unit
  series: number[]; // indices into the series list, in list order
}

// The units in the order of their first series; each chart holds the series of its unit.
export function chartsByUnit(series: readonly { unit?: string }[]): UnitChart[] {
  const charts = new Map<string, UnitChart>();
  series.forEach((s, i) => {
    const unit = s.unit ?? '';
    const chart = charts.get(unit) ?? { unit, series: [] };
    chart.series.push(i);
    charts.set(unit, chart);
  });
  return [...charts.values()];
}
