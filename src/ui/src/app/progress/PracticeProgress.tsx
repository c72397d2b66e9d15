// Practice → Progress: answers per day and the share right at the first try, the items by state, and
// what falls due over the next two weeks.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { invoke } from '../../bridge';
import { language, t } from '../../i18n';
import { errorText, profilesState } from '../stores';
import { Chart, ChartKey, type ChartSeries } from './Chart';
import { FiguresTable } from './FiguresTable';
import { practiceStates, rightShare, shortDay, type PracticeStats } from './model';
import './progress.css';

function States({ stats }: { stats: PracticeStats }) {
  const total = practiceStates.reduce((sum, s) => sum + stats.states[s], 0);
  return (
    <ul class="progress-states">
      {practiceStates.map((s) => (
        <li key={s}>
          <span class="progress-state-label">{t(`progress.practice.state.${s}`)}</span>
          <span class="progress-state-count">{stats.states[s]}</span>
          <span class="bar" aria-hidden="true">
            <span class={`bar-fill state-${s}`} style={{ width: `${total ? Math.round((stats.states[s] * 100) / total) : 0}%` }} />
          </span>
        </li>
      ))}
    </ul>
  );
}

export function PracticeProgress() {
  const activeId = profilesState.value.activeId;
  const [stats, setStats] = useState<PracticeStats | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    invoke<PracticeStats>('practice.stats')
      .then((s) => current && setStats(s))
      .catch((e) => current && setLoadError(errorText(e)));
    return () => {
      current = false;
    };
  }, [activeId]);

  const lang = language.value;
  const reviews = stats?.reviews ?? [];
  const due = stats?.due ?? [];
  const reviewLabels = useMemo(() => reviews.map((d) => shortDay(d.day, lang)), [reviews, lang]);
  const dueLabels = useMemo(() => due.map((d) => shortDay(d.day, lang)), [due, lang]);
  const reviewSeries = useMemo<ChartSeries[]>(
    () => [
      { label: t('progress.practice.reviews'), values: reviews.map((d) => d.reviews), color: '--muted', kind: 'bars' },
      { label: t('progress.practice.rightShare'), values: reviews.map((d) => rightShare(d.reviews, d.correct)), color: '--accent', kind: 'line', axis: 'percent' },
    ],
    [reviews, lang],
  );
  const dueSeries = useMemo<ChartSeries[]>(() => [{ label: t('progress.practice.dueItems'), values: due.map((d) => d.items), color: '--accent', kind: 'bars' }], [due, lang]);

  if (loadError !== null)
    return (
      <p class="load-error" role="alert">
        {t('history.loadError', { error: loadError })}
      </p>
    );
  if (!stats) return <p class="muted">{t('common.loading')}</p>;
  return (
    <div class="progress-view">
      <section class="progress-block" aria-labelledby="progress-reviews">
        <h3 id="progress-reviews">{t('progress.practice.reviewsTitle')}</h3>
        <Chart labels={reviewLabels} series={reviewSeries} label={t('progress.practice.reviewsTitle')} height={150} counts />
        <ChartKey series={reviewSeries} />
        <FiguresTable
          caption={t('progress.practice.reviewsTitle')}
          head={[t('progress.practice.day'), t('progress.practice.reviews'), t('progress.practice.right'), t('progress.practice.rightShare')]}
          rows={reviews.map((d) => {
            const share = rightShare(d.reviews, d.correct);
            return [shortDay(d.day, lang), d.reviews, d.correct, share === null ? '–' : `${share}%`];
          })}
        />
      </section>
      <section class="progress-block" aria-labelledby="progress-states">
        <h3 id="progress-states">{t('progress.practice.statesTitle')}</h3>
        <States stats={stats} />
      </section>
      <section class="progress-block" aria-labelledby="progress-due">
        <h3 id="progress-due">{t('progress.practice.dueTitle')}</h3>
        <Chart labels={dueLabels} series={dueSeries} label={t('progress.practice.dueTitle')} height={130} counts />
        <FiguresTable caption={t('progress.practice.dueTitle')} head={[t('progress.practice.day'), t('progress.practice.dueItems')]} rows={due.map((d) => [shortDay(d.day, lang), d.items])} />
      </section>
    </div>
  );
}
