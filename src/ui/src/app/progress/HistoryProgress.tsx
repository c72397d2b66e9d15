// History → Progress: mistakes per 100 words each week, overall and per category, with the corrections
// and words of each week beside them and a sentence saying what changed.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { invoke, listen } from '../../bridge';
import { language, t } from '../../i18n';
import { errorText, profilesState } from '../stores';
import { Chart, ChartKey, type ChartSeries } from './Chart';
import { FiguresTable } from './FiguresTable';
import { categoryStyle } from '../../categories';
import { changeMessage, longDay, mistakeCategories, rateText, shortDay, type HistoryProgress as Figures, type ProgressRange } from './model';
import './progress.css';

const reloadDelayMs = 500;

// Punctuation shares the grammar colour; its line is dashed to tell the two apart.
const categoryColour = (category: string) => `--cat-${categoryStyle(category)}-fg`;

function ChangeLine({ figures }: { figures: Figures }) {
  const message = changeMessage(figures.change);
  const change = figures.change;
  if (!message || !change) return <p class="progress-change muted">{t('progress.history.notEnough')}</p>;
  const lang = language.value;
  return (
    <p class="progress-change">
      {t(message.key, {
        category: message.category ? t(`categories.${message.category}`) : '',
        from: rateText(change.from, lang),
        to: rateText(change.to, lang),
        date: longDay(change.since, lang),
      })}
    </p>
  );
}

export function HistoryProgress() {
  const activeId = profilesState.value.activeId;
  const [range, setRange] = useState<ProgressRange>('weeks');
  const [figures, setFigures] = useState<Figures | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    const load = () =>
      invoke<Figures>('history.progress', { range })
        .then((f) => {
          if (current) {
            setFigures(f);
            setLoadError(null);
          }
        })
        .catch((e) => current && setLoadError(errorText(e)));
    void load();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = () => {
      clearTimeout(timer);
      timer = setTimeout(load, reloadDelayMs);
    };
    const stops = [listen('correction-result', later), listen('ask-result', later)];
    return () => {
      current = false;
      clearTimeout(timer);
      stops.forEach((stop) => stop());
    };
  }, [activeId, range]);

  const lang = language.value;
  const weeks = figures?.weeks ?? [];
  const labels = useMemo(() => weeks.map((w) => shortDay(w.start, lang)), [weeks, lang]);
  const rateSeries = useMemo<ChartSeries[]>(
    () => [
      { label: t('progress.history.allMistakes'), values: weeks.map((w) => w.rate), color: '--accent', kind: 'line' },
      ...mistakeCategories.map(
        (c): ChartSeries => ({ label: t(`categories.${c}`), values: weeks.map((w) => w.byCategory[c].rate), color: categoryColour(c), kind: 'line', dashed: c === 'punctuation' }),
      ),
    ],
    [weeks, lang],
  );
  const writingSeries = useMemo<ChartSeries[]>(
    () => [
      { label: t('progress.history.words'), values: weeks.map((w) => w.words), color: '--muted', kind: 'bars' },
      { label: t('progress.history.corrections'), values: weeks.map((w) => w.corrections), color: '--accent', kind: 'line', axis: 'right' },
    ],
    [weeks, lang],
  );

  return (
    <div class="progress-view">
      <div class="segmented" role="group" aria-label={t('progress.history.range')}>
        {(['weeks', 'all'] as const).map((r) => (
          <button key={r} class={range === r ? 'chosen' : ''} aria-pressed={range === r} onClick={() => setRange(r)}>
            {t(r === 'weeks' ? 'progress.history.lastWeeks' : 'progress.history.allTime')}
          </button>
        ))}
      </div>
      {loadError !== null && (
        <p class="load-error" role="alert">
          {t('history.loadError', { error: loadError })}
        </p>
      )}
      {activeId === null ? (
        <p class="muted">{t('progress.history.noProfile')}</p>
      ) : (
        figures && (
          <>
            <ChangeLine figures={figures} />
            <section class="progress-block" aria-labelledby="progress-rates">
              <h3 id="progress-rates">{t('progress.history.ratesTitle')}</h3>
              <Chart labels={labels} series={rateSeries} label={t('progress.history.ratesTitle')} />
              <ChartKey series={rateSeries} />
              <FiguresTable
                caption={t('progress.history.ratesTitle')}
                head={[t('progress.history.week'), t('progress.history.allMistakes'), ...mistakeCategories.map((c) => t(`categories.${c}`))]}
                rows={weeks.map((w) => [shortDay(w.start, lang), rateText(w.rate, lang), ...mistakeCategories.map((c) => rateText(w.byCategory[c].rate, lang))])}
              />
            </section>
            <section class="progress-block" aria-labelledby="progress-writing">
              <h3 id="progress-writing">{t('progress.history.writingTitle')}</h3>
              <Chart labels={labels} series={writingSeries} label={t('progress.history.writingTitle')} height={140} counts />
              <ChartKey series={writingSeries} />
              <FiguresTable
                caption={t('progress.history.writingTitle')}
                head={[t('progress.history.week'), t('progress.history.corrections'), t('progress.history.words'), t('progress.history.mistakes')]}
                rows={weeks.map((w) => [shortDay(w.start, lang), w.corrections, w.words, w.mistakes])}
              />
            </section>
          </>
        )
      )}
    </div>
  );
}
