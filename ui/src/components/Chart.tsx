import type uPlot from 'uplot';
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';
import { chartsByUnit, type UnitChart } from '../lib/chart';
import type { Store } from '../store';

const COLOURS = ['#1f6feb', '#d9480f', '#2b8a3e', '#862e9c', '#c92a2a', '#0b7285', '#5f3dc4', '#e67700'];
const HEIGHT = 240;        // the only chart
const SMALL_HEIGHT = 150;  // one of several
const WINDOW_S = 60;

function options(store: Store, chart: UnitChart, width: number, height: number): uPlot.Options {
  const all = store.series.peek();
  return {
    width,
    height,
    series: [
      {},
      ...chart.series.map((i) => ({
        label: all[i].label,
        // Colours follow the place in the whole list, so that they stay when the charts change.
        stroke: COLOURS[i % COLOURS.length],
        width: 2,
      })),
    ],
    axes: [{}, { size: 56, label: chart.unit, labelSize: 18 }],
    // At least the last minute on the time axis, so that the first few samples do not spread
    // across millisecond ticks.
    scales: {
      x: {
        time: true,
        range: (_plot, min, max) => (min == null || max == null ? [min, max] : [Math.min(min, max - WINDOW_S), max]),
      },
    },
    legend: { live: false },
  };
}

function data(store: Store, chart: UnitChart): uPlot.AlignedData {
  const all = store.series.peek();
  return [store.times.peek(), ...chart.series.map((i) => all[i].values)] as uPlot.AlignedData;
}

// One unit's chart (uPlot is loaded with the first chart).
function UnitPlot({ store, chart, height }: { store: Store; chart: UnitChart; height: number }) {
  const box = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const all = store.series.value;
  const keys = `${height}\u0000${chart.series.map((i) => all[i].key).join('\u0000')}`;

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let cancelled = false;
    let resize: ResizeObserver | undefined;
    const width = () => Math.max(280, el.clientWidth);
    void import('../chart-lib').then(({ default: UPlot }) => {
      if (cancelled) return;
      plot.current = new UPlot(options(store, chart, width(), height), data(store, chart), el);
      resize = new ResizeObserver(() => plot.current?.setSize({ width: width(), height }));
      resize.observe(el);
    });
    return () => {
      cancelled = true;
      resize?.disconnect();
      plot.current?.destroy();
      plot.current = null;
    };
  }, [keys]);

  const times = store.times.value;
  useEffect(() => {
    plot.current?.setData(data(store, chart));
  }, [times, all]);

  return <div class="chart" ref={box} />;
}

// The live charts of the numeric measurements over the last minutes: one per unit, each line
// read off the axis of its own unit.
export function Chart({ store }: { store: Store }) {
  const charts = chartsByUnit(store.series.value);
  const height = charts.length > 1 ? SMALL_HEIGHT : HEIGHT;
  return (
    <div class="charts" role="img" aria-label={t('chart')}>
      {charts.map((chart) => (
        <UnitPlot key={chart.unit} store={store} chart={chart} height={height} />
      ))}
    </div>
  );
}
