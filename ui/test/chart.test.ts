import { describe, expect, it } from 'vitest';
import { chartsByUnit } from '../src/lib/chart';

describe('charts of the measurements', () => {
  it('draws one chart per unit, in the order of first appearance, values without a unit together', () => {
    const series = [{ unit: 'mA' }, { unit: 'V' }, { unit: '°C' }, { unit: '°C' }, {}, { unit: 'min' }, { unit: 'mA' }, {}];
    expect(chartsByUnit(series)).toEqual([
      { unit: 'mA', series: [0, 6] },
      { unit: 'V', series: [1] },
      { unit: '°C', series: [2, 3] },
      { unit: '', series: [4, 7] },
      { unit: 'min', series: [5] },
    ]);
  });

  it('draws nothing without series', () => {
    expect(chartsByUnit([])).toEqual([]);
  });
});
