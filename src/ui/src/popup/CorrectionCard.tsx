import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { copyText } from '../clipboard';
import { t } from '../i18n';
import { categoryBadgeClass, categoryTextKey, shownSuggestions, splitPerceived, type Correction, type Mistake } from './card';
import { CardHeader } from './CardHeader';
import { CheckIcon, CopyIcon } from './icons';
import { edgeClasses, useScrollEdges } from './scrollEdges';
import { TransientMark } from './transientMark';

const copiedMarkMs = 1500;

// A mark that lives as long as the card: a new result mounts a new card, which resets every mark.
function useMark<T>(): [T | null, TransientMark<T>] {
  const [value, setValue] = useState<T | null>(null);
  const mark = useRef<TransientMark<T> | null>(null);
  if (mark.current === null) mark.current = new TransientMark<T>(copiedMarkMs, setValue);
  useEffect(() => () => mark.current?.dispose(), []);
  return [value, mark.current];
}

function Perceived({ text }: { text: string }) {
  const { prefix, rest } = splitPerceived(text);
  return (
    <section class="popup-section">
      <h2 class="popup-label">{t('popup.howItSounds')}</h2>
      {prefix === null ? (
        <p class="popup-perceived">{rest}</p>
      ) : (
        <p class="popup-perceived popup-perceived-prefixed">
          <span class="popup-perceived-prefix">{prefix}</span>
          {rest}
        </p>
      )}
    </section>
  );
}

function FixRow({ mistake }: { mistake: Mistake }) {
  const key = categoryTextKey(mistake.category);
  return (
    <li class="popup-fix">
      <div class="popup-fix-line">
        {/* Strike-through and arrow mean nothing when read aloud: the change is said in words instead. */}
        <span class="sr-only">{t('popup.fixSpoken', { original: mistake.original, fixed: mistake.fixed })}</span>
        <span class="popup-fix-change" aria-hidden="true">
          <s class="popup-fix-original">{mistake.original}</s>
          <span class="popup-fix-arrow" aria-hidden="true">
            →
          </span>
          <span class="popup-fix-fixed">{mistake.fixed}</span>
        </span>
        {mistake.category !== '' && (
          <span class={categoryBadgeClass(mistake.category)}>{key ? t(key) : mistake.category}</span>
        )}
      </div>
      {mistake.explanation.trim() !== '' && <p class="popup-fix-explanation">{mistake.explanation}</p>}
    </li>
  );
}

export function CorrectionCard({ correction, onClose }: { correction: Correction; onClose: () => void }) {
  const [correctedCopied, correctedMark] = useMark<true>();
  const [copiedSuggestion, suggestionMark] = useMark<number>();
  const hasFixes = correction.errors.length > 0;
  const suggestions = shownSuggestions(correction);

  async function copyCorrected() {
    if (await copyText(correction.corrected)) correctedMark.show(true);
  }

  async function copySuggestion(text: string, index: number) {
    if (!(await copyText(text))) return;
    suggestionMark.show(index);
    // A correction that was not stored has nothing to mark.
    if (correction.correctionId !== 0) {
      invoke('popup.markSuggestionSelected', { correctionId: correction.correctionId, index }).catch(() => undefined);
    }
  }

  const body = useRef<HTMLDivElement>(null);
  const edges = useScrollEdges(body);

  return (
    <article class={edgeClasses('popup-card popup-correction', edges)} aria-label={t('popup.corrected')}>
      <CardHeader onClose={onClose}>
        {hasFixes ? (
          <span class="popup-title">{t('popup.fixCount', { count: correction.errors.length })}</span>
        ) : (
          <span class="popup-title popup-title-good">
            <CheckIcon size={13} />
            {t('popup.looksGood')}
          </span>
        )}
      </CardHeader>
      <div class="popup-body" ref={body}>
        {correction.perceived.trim() !== '' && <Perceived text={correction.perceived} />}
        {hasFixes && (
          <section class="popup-section">
            <h2 class="popup-label">{t('popup.corrected')}</h2>
            <p class="popup-corrected">{correction.corrected}</p>
          </section>
        )}
        {hasFixes && (
          <section class="popup-section">
            <h2 class="popup-label">{t('popup.fixes')}</h2>
            <ul class="popup-fixes">
              {correction.errors.map((m, i) => (
                <FixRow key={i} mistake={m} />
              ))}
            </ul>
          </section>
        )}
        {suggestions.length > 0 && (
          <section class="popup-section">
            <h2 class="popup-label">{t('popup.alternatives')}</h2>
            <ul class="popup-alternatives">
              {suggestions.map((s) => (
                <li class="popup-alternative" key={s.index}>
                  <span class="popup-alternative-text">{s.text}</span>
                  <button
                    type="button"
                    class={`popup-icon-button popup-alternative-copy${copiedSuggestion === s.index ? ' copied' : ''}`}
                    title={t('common.copy')}
                    aria-label={t('common.copy')}
                    tabIndex={-1}
                    onClick={() => copySuggestion(s.text, s.index)}
                  >
                    {copiedSuggestion === s.index ? <CheckIcon /> : <CopyIcon />}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
      <footer class="popup-actions">
        {hasFixes && (
          <button type="button" class="popup-button popup-button-primary" onClick={copyCorrected}>
            {correctedCopied ? t('common.copied') : t('popup.copyCorrected')}
          </button>
        )}
        <button type="button" class="popup-button" onClick={onClose}>
          {t('common.close')}
        </button>
      </footer>
    </article>
  );
}
