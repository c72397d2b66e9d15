// "Add words": a pasted list of words or phrases, translated and saved for practice.
import { useEffect, useRef, useState } from 'preact/hooks';
import { fire } from '../../bridge';
import { t } from '../../i18n';
import { useFocusTrap } from '../dialog';
import { CloseIcon } from '../icons';
import { followPractice, practiceState, type BulkAddState } from '../practice/state';
import './bulkadd.css';

function call(name: string, args: Record<string, unknown> = {}): void {
  void fire(name, args, { channel: 'bulk-add' });
}

/** Opens the dialog (Settings → "Add words"). */
export function showBulkAdd(): void {
  call('practice.bulkAdd.show');
}

function Summary({ summary }: { summary: NonNullable<BulkAddState['summary']> }) {
  const lines: string[] = [];
  if (summary.saved > 0) lines.push(t('bulkAdd.summarySaved', { count: summary.saved }));
  if (summary.duplicates > 0) lines.push(t('bulkAdd.summaryDuplicates', { count: summary.duplicates }));
  if (summary.empty.length > 0) lines.push(t('bulkAdd.summaryEmpty', { count: summary.empty.length }));
  if (summary.failed.length > 0) lines.push(t('bulkAdd.summaryFailed', { count: summary.failed.length }));
  return (
    <ul class="bulk-summary">
      {lines.map((line) => (
        <li key={line}>{line}</li>
      ))}
      {summary.saved === 0 && summary.failed.length === 0 && <li>{t('bulkAdd.nothingAdded')}</li>}
    </ul>
  );
}

function Dialog({ state }: { state: BulkAddState }) {
  // The draft is the page's own while typing; the core gets every change and answers the items.
  const [draft, setDraft] = useState(state.text);
  const resolving = state.phase === 'resolving';
  const close = () => call('practice.bulkAdd.hide');
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, () => {
    if (!resolving) close();
  });
  // Only "Add more" (done → input) empties the draft: a snapshot that is merely older than the last keystroke
  // never replaces what is being typed.
  const phase = useRef(state.phase);
  useEffect(() => {
    if (phase.current === 'done' && state.phase === 'input') setDraft(state.text);
    phase.current = state.phase;
  }, [state.phase]);

  const title = state.phase === 'done' ? t('bulkAdd.doneTitle') : t('bulkAdd.title');
  return (
    <div class="backdrop">
      <div class="dialog bulk-dialog" role="dialog" aria-modal="true" aria-labelledby="bulk-title" ref={ref}>
        <header class="dialog-head">
          <h2 id="bulk-title">{title}</h2>
          <button class="icon-button" data-close aria-label={t('common.close')} disabled={resolving} onClick={close}>
            <CloseIcon />
          </button>
        </header>
        {state.phase === 'done' && state.summary ? (
          <>
            <Summary summary={state.summary} />
            <div class="dialog-actions">
              <span class="spacer" />
              <button onClick={() => call('practice.bulkAdd.addMore')}>{t('bulkAdd.addMore')}</button>
              <button class="primary" onClick={close}>
                {t('bulkAdd.done')}
              </button>
            </div>
          </>
        ) : (
          <>
            <p class="muted bulk-body">{t('bulkAdd.body')}</p>
            <textarea
              class="bulk-input"
              rows={6}
              aria-label={t('bulkAdd.title')}
              placeholder={t('bulkAdd.placeholder')}
              value={draft}
              disabled={resolving}
              onInput={(e) => {
                setDraft(e.currentTarget.value);
                call('practice.bulkAdd.setText', { text: e.currentTarget.value });
              }}
            />
            {state.items.length > 0 && (
              <div class="bulk-preview">
                <p class="field-label" id="bulk-preview-count">
                  {t('bulkAdd.previewCount', { count: state.items.length })}
                </p>
                {/* The list scrolls, so it takes the focus for keyboard scrolling. */}
                <ul tabIndex={0} aria-labelledby="bulk-preview-count">
                  {state.items.map((item, i) => (
                    <li key={i}>{item}</li>
                  ))}
                </ul>
              </div>
            )}
            {state.capped && <p class="notice">{t('bulkAdd.capped', { max: state.maxItems })}</p>}
            {state.error !== null && (
              <p class="error-text" role="alert">
                {state.error}
              </p>
            )}
            <div class="dialog-actions">
              <span class="spacer" />
              <button class="primary" disabled={resolving || state.items.length === 0} onClick={() => call('practice.bulkAdd.save')}>
                {resolving ? t('bulkAdd.resolving') : t('bulkAdd.save')}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

export function BulkAddDialog() {
  // Mounted with the frame: the dialog's state is part of the practice state the page follows.
  useEffect(followPractice, []);
  const state = practiceState.value?.bulkAdd;
  if (!state?.open) return null;
  return <Dialog state={state} />;
}
