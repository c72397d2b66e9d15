import { memo } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { copyText } from '../../clipboard';
import { t } from '../../i18n';
import { CheckIcon, Mark } from '../icons';
import { showToast } from '../stores';
import { BookmarkIcon, CopyIcon } from './AskIcons';
import { shownNote, wordItem, type Message } from './askModel';
import { retryCorrection, toggleSave } from './askStore';

type Answer = Extract<Message, { role: 'assistant' }>;
const copiedMarkMs = 1200;
const formalityKeys: Record<string, string> = {
  formal: 'formality.formal',
  neutral: 'formality.neutral',
  informal: 'formality.informal',
};

function Bookmark({ saved, text, disabled, onClick }: { saved: boolean; text: string; disabled: boolean; onClick: () => void }) {
  const label = t(saved ? 'ask.removeFromPractice' : 'ask.saveToPractice');
  return (
    <button
      type="button"
      class={`icon-button ask-bookmark${saved ? ' saved' : ''}`}
      title={label}
      aria-label={`${label}: ${text}`}
      aria-pressed={saved}
      disabled={disabled}
      onClick={onClick}
    >
      <BookmarkIcon filled={saved} />
    </button>
  );
}

function WordRow({ m }: { m: Answer }) {
  const item = wordItem(m);
  if (!item) return null;
  const blank = item.text.trim() === '';
  return (
    <div class="ask-word">
      <div class="ask-word-text">
        <strong>{item.text}</strong>
        {item.translation.trim() !== '' && <span class="ask-muted">{item.translation}</span>}
      </div>
      <Bookmark saved={m.savedWord !== null} text={item.text} disabled={blank || !m.canSave} onClick={() => toggleSave(m.id, 'word')} />
    </div>
  );
}

function CorrectionStatus({ m }: { m: Answer }) {
  const state = m.correctionSave?.state;
  if (state === 'saved') return <p class="ask-correction ok">{t('ask.correctionSaved')}</p>;
  if (state === 'saving') return <p class="ask-correction">{t('ask.correctionSaving')}</p>;
  if (state !== 'error') return null;
  return (
    <div class="ask-correction error">
      <span>{t('ask.correctionSaveFailed')}</span>
      <button type="button" disabled={!m.canSave} onClick={() => retryCorrection(m.id)}>
        {t('ask.retryCorrectionSave')}
      </button>
    </div>
  );
}

// Memoised: the page re-renders when its spacer changes, a long thread's answers need not.
export const AssistantMessage = memo(function AssistantMessage({ m }: { m: Answer }) {
  const [copied, setCopied] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const { answer } = m;
  const hasTranslation = answer.translation.trim() !== '';
  const note = shownNote(answer.notes, answer.reply);

  async function copy(index: number, text: string) {
    if (!(await copyText(text))) {
      showToast(t('ask.copyFailed'));
      return;
    }
    setCopied(index);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), copiedMarkMs);
  }

  return (
    <article class="ask-message ask-assistant">
      <header class="ask-assistant-head">
        <Mark size={18} />
        <span>Lumetra</span>
      </header>
      {hasTranslation && <WordRow m={m} />}
      {answer.reply.trim() !== '' && <p class="ask-reply">{answer.reply}</p>}
      <CorrectionStatus m={m} />
      {!hasTranslation && answer.variants.length === 0 && answer.learningUnit && <WordRow m={m} />}
      {answer.variants.length > 0 && (
        <section class="ask-variants">
          <h3 class="ask-label">{t(hasTranslation ? 'ask.example' : 'ask.waysToSayIt')}</h3>
          <ul>
            {answer.variants.map((v, i) => (
              <li key={i} class="ask-variant">
                <div class="ask-variant-head">
                  {formalityKeys[v.formality] && <span class={`ask-badge ask-badge-${v.formality}`}>{t(formalityKeys[v.formality])}</span>}
                  <span class="spacer" />
                  <button
                    type="button"
                    class={`icon-button ask-copy${copied === i ? ' copied' : ''}`}
                    title={t('common.copy')}
                    aria-label={`${t('common.copy')}: ${v.text}`}
                    disabled={v.text.trim() === ''}
                    onClick={() => copy(i, v.text)}
                  >
                    {copied === i ? <CheckIcon /> : <CopyIcon />}
                  </button>
                  <Bookmark
                    saved={m.saved[i] !== null}
                    text={v.text}
                    disabled={v.text.trim() === '' || !m.canSave}
                    onClick={() => toggleSave(m.id, i)}
                  />
                </div>
                <p class="ask-variant-text">{v.text}</p>
                {v.translation.trim() !== '' && <p class="ask-muted">{v.translation}</p>}
              </li>
            ))}
          </ul>
        </section>
      )}
      {note !== null && <p class="ask-note">{note}</p>}
    </article>
  );
});
