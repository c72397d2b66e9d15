// The figures of a chart as a table, behind a button so that the screen stays short; reachable by keyboard
// and read by screen readers like any table.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { t } from '../../i18n';

interface Props {
  caption: string;
  head: string[];
  rows: (string | number)[][];
  children?: ComponentChildren;
}

let nextId = 0;

export function FiguresTable({ caption, head, rows }: Props) {
  const [open, setOpen] = useState(false);
  const [id] = useState(() => `figures-${++nextId}`);
  return (
    <div class="figures">
      <button class="small figures-toggle" aria-expanded={open} aria-controls={id} onClick={() => setOpen(!open)}>
        {open ? t('progress.hideFigures') : t('progress.showFigures')}
      </button>
      <div id={id} hidden={!open}>
        <table class="figures-table">
          <caption>{caption}</caption>
          <thead>
            <tr>
              {head.map((h, i) => (
                <th key={i} scope="col">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, i) =>
                  i === 0 ? (
                    <th key={i} scope="row">
                      {cell}
                    </th>
                  ) : (
                    <td key={i}>{cell}</td>
                  ),
                )}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
