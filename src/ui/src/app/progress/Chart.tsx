// A small chart over a row of days or weeks, drawn by uPlot in the colour tokens of the current theme. The
// canvas is a picture for the eye; the same figures are in the table beside it (FiguresTable).
import { useEffect, useRef, useState } from 'preact/hooks';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

export interface ChartSeries {
  label: string;
  values: (number | null)[];
  /** A colour token, e.g. "--accent". */
  color: string;
  kind: 'line' | 'bars';
  dashed?: boolean;
  /** The right-hand axis: a share in percent, or a second count. */
  axis?: 'left' | 'percent' | 'right';
}

interface Props {
  /** One label per point, shown under the axis where there is room. */
  labels: string[];
  series: ChartSeries[];
  /** What the picture shows, for a screen reader (the figures are in the table). */
  label: string;
  height?: number;
  /** The left axis counts things: whole steps only. */
  counts?: boolean;
}

const wholeSteps = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000];

const font = '12px "IBM Plex Sans", system-ui, sans-serif';

function useTheme(): string | undefined {
  const [theme, setTheme] = useState(document.documentElement.dataset.theme);
  useEffect(() => {
    const observer = new MutationObserver(() => setTheme(document.documentElement.dataset.theme));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => observer.disconnect();
  }, []);
  return theme;
}

export function Chart({ labels, series, label, height = 180, counts = false }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const theme = useTheme();
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    // A canvas takes no CSS variables: the token values are read for the theme in force.
    const css = getComputedStyle(el);
    const token = (name: string) => css.getPropertyValue(name).trim() || '#777';
    const muted = token('--muted');
    const line = token('--line');
    const axis = { stroke: muted, font, ticks: { show: false }, grid: { stroke: line, width: 1 } };
    const hasPercent = series.some((s) => s.axis === 'percent');
    const hasRight = series.some((s) => s.axis === 'right');
    const scaleOf = (s: ChartSeries) => (s.axis === 'percent' ? 'percent' : s.axis === 'right' ? 'right' : 'y');
    const upTo = (_u: uPlot, _min: number, max: number): uPlot.Range.MinMax => [0, Math.max(1, max) * 1.15];
    const options: uPlot.Options = {
      width: Math.max(el.clientWidth, 200),
      height,
      legend: { show: false },
      cursor: { show: false },
      scales: {
        x: { time: false, range: [-0.6, labels.length - 0.4] },
        y: { range: upTo },
        right: { range: upTo },
        percent: { range: [0, 100] },
      },
      axes: [
        {
          ...axis,
          grid: { show: false },
          space: 56,
          incrs: [1, 2, 4, 8, 13, 26, 52],
          values: (_u, splits) => splits.map((i) => (Number.isInteger(i) ? (labels[i] ?? '') : '')),
        },
        { ...axis, size: 44, ...(counts ? { incrs: wholeSteps } : {}), values: (_u, splits) => splits.map((v) => (Number.isInteger(v) ? String(v) : v.toFixed(1))) },
        ...(hasPercent ? [{ ...axis, scale: 'percent', side: 1, grid: { show: false }, size: 44, values: (_u: uPlot, splits: number[]) => splits.map((v) => `${v}%`) }] : []),
        ...(hasRight && !hasPercent ? [{ ...axis, scale: 'right', side: 1, grid: { show: false }, size: 44, incrs: wholeSteps }] : []),
      ],
      series: [
        {},
        ...series.map((s): uPlot.Series => {
          const color = token(s.color);
          return s.kind === 'bars'
            ? { label: s.label, scale: scaleOf(s), stroke: color, fill: color, width: 0, paths: uPlot.paths.bars!({ size: [0.6, 28] }), points: { show: false } }
            : // A week without writing has no rate: the line runs on between the weeks that have one.
              { label: s.label, scale: scaleOf(s), stroke: color, width: 2, spanGaps: true, dash: s.dashed ? [6, 4] : undefined, points: { show: labels.length <= 31, size: 5, fill: color, stroke: color } };
        }),
      ],
    };
    const plot = new uPlot(options, [labels.map((_, i) => i), ...series.map((s) => s.values)] as uPlot.AlignedData, el);
    const resize = new ResizeObserver(() => plot.setSize({ width: Math.max(el.clientWidth, 200), height }));
    resize.observe(el);
    return () => {
      resize.disconnect();
      plot.destroy();
    };
  }, [labels, series, theme, height, counts]);
  return <div class="progress-chart" ref={box} role="img" aria-label={label} />;
}

/** The colour key under a chart. */
export function ChartKey({ series }: { series: ChartSeries[] }) {
  return (
    <ul class="chart-key" aria-hidden="true">
      {series.map((s) => (
        <li key={s.label}>
          <span class={`chart-swatch${s.dashed ? ' dashed' : ''}${s.kind === 'bars' ? ' bar' : ''}`} style={{ '--swatch': `var(${s.color})` }} />
          {s.label}
        </li>
      ))}
    </ul>
  );
}
