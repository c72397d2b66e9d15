import { useEffect, useRef, useState } from 'preact/hooks';
import { emit, invoke } from '../bridge';
import { t } from '../i18n';
import { log } from '../log';
import { CardHeader } from './CardHeader';
import { discussPayload, type CandidateState, type Lookup } from './lookupCard';
import './lookupCard.css';

const candidatesGapPx = 8;

// The look-up card: the selection, its translation and meaning, examples, and the fragments proposed for
// practice, each saved with one click. The card is mounted anew for every look-up, so its candidate states
// belong to that look-up only.
export function LookupCard({ lookup, onClose }: { lookup: Lookup; onClose: () => void }) {
  const [states, setStates] = useState<Record<number, CandidateState>>({});
  const inFlight = useRef(new Set<number>());
  const mounted = useRef(true);
  const body = useRef<HTMLDivElement>(null);
  const candidatesSection = useRef<HTMLElement>(null);
  useEffect(() => () => void (mounted.current = false), []);

  const several = lookup.candidates.length >= 2;

  async function save(index: number) {
    const state = states[index];
    if (state === 'saving' || state === 'saved' || inFlight.current.has(index)) return;
    inFlight.current.add(index);
    setStates((s) => ({ ...s, [index]: 'saving' }));
    try {
      await invoke<number>('lookup.saveCandidate', { lookupId: lookup.lookupId, index });
      if (mounted.current) setStates((s) => ({ ...s, [index]: 'saved' }));
    } catch (e) {
      if (mounted.current) setStates((s) => ({ ...s, [index]: 'error' }));
      log('popup', 'warn', `failed to save look-up candidate: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      inFlight.current.delete(index);
    }
  }

  function jumpToCandidates() {
    const scroller = body.current;
    const section = candidatesSection.current;
    if (!scroller || !section) return;
    const top = section.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    scroller.scrollTo({ top: Math.max(0, top - candidatesGapPx), behavior: 'smooth' });
  }

  function discuss() {
    emit('lookup-discuss', discussPayload(lookup)).catch((e) =>
      log('popup', 'warn', `lookup-discuss not sent: ${e instanceof Error ? e.message : String(e)}`),
    );
    onClose();
  }

  return (
    <article class="popup-card popup-lookup">
      <CardHeader onClose={onClose}>
        <span class="popup-title">{t('popup.lookupTitle')}</span>
      </CardHeader>
      <div class="popup-body" ref={body}>
        <section class="popup-section">
          <h2 class="popup-label">{t('popup.term')}</h2>
          <p class="popup-lookup-term">{lookup.original}</p>
        </section>
        {lookup.translation.trim() !== '' && (
          <section class="popup-section">
            <h2 class="popup-label">{t('popup.translation')}</h2>
            <p class="popup-lookup-text">{lookup.translation}</p>
          </section>
        )}
        {lookup.reply.trim() !== '' && (
          <section class="popup-section">
            <h2 class="popup-label">{t('popup.meaning')}</h2>
            <p class="popup-lookup-text">{lookup.reply}</p>
          </section>
        )}
        {lookup.variants.length > 0 && (
          <section class="popup-section">
            <h2 class="popup-label">{t('popup.example')}</h2>
            <ul class="popup-lookup-examples">
              {lookup.variants.map((v, i) => (
                <li key={i}>
                  <p class="popup-lookup-text">{v.text}</p>
                  {v.translation.trim() !== '' && <p class="popup-lookup-muted">{v.translation}</p>}
                </li>
              ))}
            </ul>
          </section>
        )}
        {lookup.candidates.length > 0 && (
          <section class="popup-section popup-lookup-candidates" ref={candidatesSection}>
            {several && <h2 class="popup-label">{t('popup.forPractice')}</h2>}
            <ul>
              {lookup.candidates.map((c, i) => {
                const state = states[i];
                return (
                  <li key={i} class="popup-lookup-candidate">
                    <div class="popup-lookup-candidate-row">
                      <div class="popup-lookup-candidate-text">
                        <p class="popup-lookup-text">{c.text}</p>
                        <p class="popup-lookup-muted">{c.meaning}</p>
                      </div>
                      <button
                        type="button"
                        class="popup-button popup-lookup-save"
                        disabled={state === 'saving' || state === 'saved'}
                        onClick={() => save(i)}
                      >
                        {state === 'saved' ? t('popup.lookupSaved') : t('popup.lookupSave')}
                      </button>
                    </div>
                    {state === 'error' && (
                      <p class="popup-lookup-error" role="alert">
                        {t('unit.saveFailed')}
                      </p>
                    )}
                  </li>
                );
              })}
            </ul>
          </section>
        )}
      </div>
      <footer class="popup-actions">
        {several && (
          <button type="button" class="popup-button popup-button-primary" onClick={jumpToCandidates}>
            {t('popup.lookupCandidates', { count: lookup.candidates.length })}
          </button>
        )}
        <button type="button" class="popup-button" onClick={discuss}>
          {t('popup.lookupDiscuss')}
        </button>
      </footer>
    </article>
  );
}
