// The History screen: mistakes by category, the latest corrections with their explained mistakes,
// and the saved words, with the repair of older cards that practice skips.
import { Fragment } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { fire, invoke, listen } from '../../bridge';
import { language, t } from '../../i18n';
import { ChevronDown } from '../icons';
import { errorText, profilesState } from '../stores';
import {
  barPercents,
  categoryStyle,
  changedWords,
  clip,
  confidencePercent,
  distinctCategories,
  emptyHistory,
  formatStoredTime,
  gapNotes,
  gapVariants,
  type CorrectionError,
  type CorrectionItem,
  type GapItem,
  type HistoryData,
  type ShownWord,
} from './model';
import { RepairDialog, type RepairTarget } from './RepairDialog';
import { HistoryProgress } from '../progress/HistoryProgress';
import { ViewTabs } from '../progress/ViewTabs';
import '../categories.css';
import './history.css';

const reloadDelayMs = 500;
const correctionClip = 80;
const gapClip = 60;

function CategoryBadge({ category }: { category: string }) {
  return <span class={`badge cat-${categoryStyle(category)}`}>{t(`categories.${category}`)}</span>;
}

function Breakdown({ data }: { data: HistoryData }) {
  if (data.categories.length === 0) return null;
  const percents = barPercents(data.categories);
  return (
    <section class="history-block" aria-labelledby="history-breakdown">
      <h2 id="history-breakdown">{t('history.errorBreakdown')}</h2>
      <ul class="breakdown">
        {data.categories.map((c, i) => (
          <li key={c.category}>
            <CategoryBadge category={c.category} />
            <span class="breakdown-count">{c.count}</span>
            <span class="bar" aria-hidden="true">
              <span class={`bar-fill cat-${categoryStyle(c.category)}`} style={{ width: `${percents[i]}%` }} />
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

// A correction without a confidence comes from the tutor's check or from practice: it says so instead.
const sourceKeys: Record<string, string> = { 'ask-check': 'history.fromAsk', 'practice-judge': 'history.fromPractice' };

function confidenceText(item: CorrectionItem, inline: boolean): string {
  const pct = confidencePercent(item.confidence);
  if (pct === null) return t(sourceKeys[item.source] ?? 'history.confidenceUnknown');
  return t(inline ? 'history.confidenceInline' : 'history.confidenceMeta', { pct });
}

function Words({ words, kind }: { words: ShownWord[]; kind: 'hl-extra' | 'hl-missing' }) {
  return (
    <>
      {words.map((w, i) => (
        <Fragment key={i}>
          {i > 0 && ' '}
          {w.changed ? <mark class={kind}>{w.text}</mark> : w.text}
        </Fragment>
      ))}
    </>
  );
}

function CorrectionDetails({ item, errors }: { item: CorrectionItem; errors: CorrectionError[] | undefined }) {
  // Until its mistakes have loaded the entry says so, never that it had none.
  if (errors === undefined)
    return (
      <div class="item-details">
        <p class="muted" role="status">
          {t('common.loading')}
        </p>
      </div>
    );
  const list = errors;
  return (
    <div class="item-details">
      {item.perceived !== '' && (
        <div class="detail">
          <span class="detail-label">{t('history.howItSounds')}</span>
          <p>{item.perceived}</p>
        </div>
      )}
      {list.length > 0 ? (
        <>
          <div class="detail">
            <span class="detail-label">{t('history.whatChanged')}</span>
            <p class="badges">
              {distinctCategories(list).map((c) => (
                <CategoryBadge key={c} category={c} />
              ))}
              <span class="muted">{confidenceText(item, true)}</span>
            </p>
          </div>
          <div class="detail">
            <span class="detail-label">{t('history.why')}</span>
            <ul class="why">
              {list.map((e, i) => (
                <li key={i}>
                  <strong>
                    {e.original}
                    {' → '}
                    {e.fixed}.
                  </strong>
                  {e.explanation !== '' && ` ${e.explanation}`}
                </li>
              ))}
            </ul>
          </div>
        </>
      ) : (
        <p class="muted">{confidenceText(item, false)}</p>
      )}
    </div>
  );
}

function selectingText(): boolean {
  const selection = window.getSelection();
  return selection !== null && !selection.isCollapsed && selection.toString() !== '';
}

function ChangedLines({ item }: { item: CorrectionItem }) {
  // The diff is quadratic in the words: worked out once per text, not on every render of the list.
  const words = useMemo(() => changedWords(item.original, item.corrected, correctionClip), [item.original, item.corrected]);
  return (
    <>
      <p class="original">
        <Words words={words.original} kind="hl-extra" />
      </p>
      <p class="corrected">
        <Words words={words.corrected} kind="hl-missing" />
      </p>
    </>
  );
}

function CorrectionRow({ item, open, errors, toggle }: { item: CorrectionItem; open: boolean; errors: CorrectionError[] | undefined; toggle: (el: HTMLElement) => void }) {
  const date = formatStoredTime(item.createdAt, language.value);
  return (
    <li
      class={`history-item${open ? ' open' : ''}`}
      data-correction={item.id}
      onClick={(e) => {
        // A click that ends a selection is for copying, not for toggling.
        if (!selectingText()) toggle(e.currentTarget);
      }}
    >
      <div
        class="item-head"
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' && e.key !== ' ') return;
          e.preventDefault();
          toggle(e.currentTarget.parentElement as HTMLElement);
        }}
      >
        <div class="item-texts">
          {open ? (
            <>
              <span class="detail-label">{t('history.youWrote')}</span>
              <p class="original">{item.original}</p>
              <span class="detail-label">{t('history.corrected')}</span>
              <p class="corrected">{item.corrected}</p>
            </>
          ) : (
            <ChangedLines item={item} />
          )}
        </div>
        <span class="item-meta">
          <time dateTime={item.createdAt}>{date}</time>
          <span class="chevron">
            <ChevronDown />
          </span>
        </span>
      </div>
      {open && <CorrectionDetails item={item} errors={errors} />}
    </li>
  );
}

function GapRow({ gap, open, toggle, repair }: { gap: GapItem; open: boolean; toggle: () => void; repair: () => void }) {
  const variants = gapVariants(gap);
  const notes = gapNotes(gap);
  return (
    <li class={`history-item gap${open ? ' open' : ''}`} data-gap={gap.id}>
      <button class="item-head gap-head" aria-expanded={open} onClick={toggle}>
        <span class="item-texts">
          <span class="gap-query">{clip(gap.queryText, gapClip)}</span>
          {gap.translation !== '' && (
            <span class="gap-translation">
              {' → '}
              {clip(gap.translation, gapClip)}
            </span>
          )}
        </span>
        <span class="item-meta">
          <time dateTime={gap.createdAt}>{formatStoredTime(gap.createdAt, language.value)}</time>
          <span class="chevron">
            <ChevronDown />
          </span>
        </span>
      </button>
      {open && (
        <div class="item-details">
          <div class="detail">
            <span class="detail-label">{gap.chatSource ? t('history.source') : t('history.query')}</span>
            <p>{gap.queryText}</p>
          </div>
          {gap.translation !== '' && (
            <div class="detail">
              <span class="detail-label">{t('history.translation')}</span>
              <p>{gap.translation}</p>
            </div>
          )}
          {variants.length > 0 && (
            <div class="detail">
              <span class="detail-label">{t('history.variants')}</span>
              <ul class="variants">
                {variants.map((v, i) => (
                  <li key={i}>
                    <span>{v.text}</span>
                    {v.note !== null && <span class="muted"> {v.note}</span>}
                    {v.formality !== null && <span class={`badge formality-${v.formality}`}>{t(`formality.${v.formality}`)}</span>}
                  </li>
                ))}
              </ul>
            </div>
          )}
          {notes !== null && (
            <div class="detail">
              <span class="detail-label">{t('history.notes')}</span>
              <p>{notes}</p>
            </div>
          )}
          <p class="muted gap-lang">{gap.targetLang.toUpperCase()}</p>
        </div>
      )}
      {gap.excluded && !gap.chatSource && (
        <div class="legacy-warning">
          <p>{t('unit.legacyExcluded')}</p>
          <button class="small" onClick={repair}>
            {t('unit.repair')}
          </button>
        </div>
      )}
    </li>
  );
}

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let node = el?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return document.scrollingElement as HTMLElement | null;
}

export function History() {
  const activeId = profilesState.value.activeId;
  const [data, setData] = useState<HistoryData>(emptyHistory);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const [errorsById, setErrorsById] = useState<ReadonlyMap<number, CorrectionError[]>>(new Map());
  const [openGap, setOpenGap] = useState<number | null>(null);
  const [repair, setRepair] = useState<RepairTarget | null>(null);
  const [view, setView] = useState<'records' | 'progress'>('records');
  const loadSeq = useRef(0);
  const anchor = useRef<{ el: HTMLElement; top: number } | null>(null);
  const profileRef = useRef(activeId);
  profileRef.current = activeId;

  async function load() {
    const seq = ++loadSeq.current;
    if (profileRef.current === null) {
      setData(emptyHistory);
      setLoading(false);
      return;
    }
    setLoading(true);
    setLoadError(null);
    try {
      const loaded = await invoke<HistoryData>('history.load');
      if (seq === loadSeq.current) setData(loaded);
    } catch (e) {
      if (seq === loadSeq.current) setLoadError(errorText(e));
    } finally {
      if (seq === loadSeq.current) setLoading(false);
    }
  }

  // Another profile: everything opened belongs to the old one.
  useEffect(() => {
    setExpanded(new Set());
    setErrorsById(new Map());
    setOpenGap(null);
    setRepair(null);
    void load();
  }, [activeId]);

  // Something new was stored elsewhere: reload shortly after, keeping what is open.
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = () => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        void load();
      }, reloadDelayMs);
      timers.add(timer);
    };
    const stops = [listen('correction-result', later), listen('ask-result', later)];
    return () => {
      stops.forEach((stop) => stop());
      timers.forEach((timer) => clearTimeout(timer));
    };
  }, []);

  // The toggled item stays where it was under the pointer.
  useLayoutEffect(() => {
    const noted = anchor.current;
    if (!noted) return;
    anchor.current = null;
    const shift = noted.el.getBoundingClientRect().top - noted.top;
    const parent = scrollParent(noted.el);
    if (parent && shift !== 0) parent.scrollTop += shift;
  }, [expanded]);

  function toggleCorrection(id: number, el: HTMLElement) {
    anchor.current = { el, top: el.getBoundingClientRect().top };
    const next = new Set(expanded);
    if (next.has(id)) {
      next.delete(id);
    } else {
      next.add(id);
      if (!errorsById.has(id)) {
        const forProfile = profileRef.current;
        // Shown without errors when this fails: the confidence line stands in.
        void fire<CorrectionError[]>('history.correctionErrors', { correctionId: id }, {
          then: (errors) => {
            if (profileRef.current === forProfile) setErrorsById((m) => new Map(m).set(id, errors));
          },
        });
      }
    }
    setExpanded(next);
  }

  async function startRepair(gap: GapItem) {
    try {
      const target = await invoke<RepairTarget | null>('history.openRepair', { queryText: gap.queryText, translation: gap.translation });
      if (target) setRepair(target);
    } catch {
      // Without a profile or conversation origin there is nothing to repair for.
    }
  }

  const closeRepair = () => {
    setRepair(null);
    void fire('history.cancelRepair');
  };

  // A reload keeps the shown lists in place (and the reader's scroll position) until it answers.
  return (
    <div class="history">
      <h1 class="section-title">{t('nav.history')}</h1>
      <ViewTabs label={t('nav.history')} views={[['records', t('progress.tabs.records')], ['progress', t('progress.tabs.progress')]]} view={view} choose={setView} />
      {view === 'progress' ? (
        <HistoryProgress />
      ) : (
        <>
          {loadError !== null && (
            <p class="load-error" role="alert">
              {t('history.loadError', { error: loadError })}
            </p>
          )}
          <Breakdown data={data} />
          <section class="history-block" aria-labelledby="history-corrections">
            <h2 id="history-corrections">{t('history.corrections')}</h2>
            {data.corrections.length === 0 && loading ? (
              <p class="muted">{t('common.loading')}</p>
            ) : data.corrections.length === 0 ? (
              <p class="muted">{t('history.noCorrections')}</p>
            ) : (
              <ul class="history-list">
                {data.corrections.map((c) => (
                  <CorrectionRow key={c.id} item={c} open={expanded.has(c.id)} errors={errorsById.get(c.id)} toggle={(el) => toggleCorrection(c.id, el)} />
                ))}
              </ul>
            )}
          </section>
          <section class="history-block" aria-labelledby="history-gaps">
            <h2 id="history-gaps">{t('history.vocabularyGaps')}</h2>
            {data.gaps.length === 0 && loading ? (
              <p class="muted">{t('common.loading')}</p>
            ) : data.gaps.length === 0 ? (
              <p class="muted">{t('history.noVocabularyGaps')}</p>
            ) : (
              <ul class="history-list">
                {data.gaps.map((g) => (
                  <GapRow key={g.id} gap={g} open={openGap === g.id} toggle={() => setOpenGap(openGap === g.id ? null : g.id)} repair={() => startRepair(g)} />
                ))}
              </ul>
            )}
          </section>
        </>
      )}
      {repair && (
        <RepairDialog
          target={repair}
          cancel={closeRepair}
          done={(saved) => {
            setRepair(null);
            if (saved) void load();
          }}
        />
      )}
    </div>
  );
}
