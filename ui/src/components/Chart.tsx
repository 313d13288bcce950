import type uPlot from 'uplot';
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';
import type { Series, Store } from '../store';

const COLOURS = ['#1f6feb', '#d9480f', '#2b8a3e', '#862e9c', '#c92a2a', '#0b7285', '#5f3dc4', '#e67700'];
const HEIGHT = 240;
const WINDOW_S = 60;

// One scale per unit, so that a counter in minutes does not flatten the temperatures; the first
// two units have an axis (left and right), the legend names the unit of every line.
function options(series: Series[], width: number): uPlot.Options {
  const units = [...new Set(series.map((s) => s.unit ?? ''))];
  return {
    width,
    height: HEIGHT,
    series: [
      {},
      ...series.map((s, i) => ({
        label: s.unit ? `${s.label} [${s.unit}]` : s.label,
        stroke: COLOURS[i % COLOURS.length],
        width: 2,
        scale: s.unit ?? '',
      })),
    ],
    axes: [
      {},
      ...units.map((unit, i) => ({ scale: unit, side: i % 2 ? 1 : 3, size: 56, label: unit, labelSize: 18, show: i < 2, grid: { show: i === 0 } })),
    ],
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

// The live chart of the numeric measurements over the last minutes (uPlot is loaded with the
// first chart).
export function Chart({ store }: { store: Store }) {
  const box = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const keys = store.series.value.map((s) => s.key).join('\u0000');

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let cancelled = false;
    let resize: ResizeObserver | undefined;
    const width = () => Math.max(280, el.clientWidth);
    void import('../chart-lib').then(({ default: UPlot }) => {
      if (cancelled) return;
      const series = store.series.peek();
      plot.current = new UPlot(options(series, width()), [store.times.peek(), ...series.map((s) => s.values)] as uPlot.AlignedData, el);
      resize = new ResizeObserver(() => plot.current?.setSize({ width: width(), height: HEIGHT }));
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
  const series = store.series.value;
  useEffect(() => {
    plot.current?.setData([times, ...series.map((s) => s.values)] as uPlot.AlignedData);
  }, [times, series]);

  return <div class="chart" ref={box} role="img" aria-label={t('chart')} />;
}
