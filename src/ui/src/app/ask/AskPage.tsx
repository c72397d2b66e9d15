import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { t, tHtml } from '../../i18n';
import { followHotkeys, hotkeysState } from '../hotkeys';
import { Mark } from '../icons';
import { KeyCaps } from '../KeyCaps';
import { reportCommand } from '../report/store';
import { practiceLaunch, section } from '../stores';
import { AssistantMessage } from './AssistantMessage';
import { CloseChatDialog } from './CloseChatDialog';
import { Composer, actionKey } from './Composer';
import { questionGap, savedIds, spacerHeight, type ChatAction, type Message } from './askModel';
import { askState, closeChat, followAsk, send, setDraft, stop } from './askStore';
import './ask.css';

const chips = [
  { tag: 'ask.suggestTranslateTag', text: 'ask.suggestTranslateText' },
  { tag: 'ask.suggestPolishTag', text: 'ask.suggestPolishText' },
  { tag: 'ask.suggestDefineTag', text: 'ask.suggestDefineText' },
];
const practiceLimit = 5;

// The two hotkeys as they are set, so the first screen says how Lumetra works outside this window.
function HotkeyHints() {
  useEffect(followHotkeys, []);
  const hotkeys = hotkeysState.value;
  if (!hotkeys) return null;
  return (
    <section class="ask-hotkeys" aria-label={t('ask.hotkeysTitle')}>
      <p class="ask-muted">{t('ask.hotkeysTitle')}</p>
      <ul>
        <li>
          <KeyCaps accelerator={hotkeys.correct} />
          <span>{t('ask.hotkeyCorrect')}</span>
        </li>
        <li>
          <KeyCaps accelerator={hotkeys.lookup} />
          <span>{t('ask.hotkeyLookup')}</span>
        </li>
      </ul>
    </section>
  );
}

function UserMessage({ m }: { m: Extract<Message, { role: 'user' }> }) {
  const badge = m.operation === 'lookup' ? 'ask.actionLookup' : actionKey[m.operation];
  return (
    <article class="ask-message ask-user" data-message-id={m.id}>
      <span class="ask-user-badge">{t(badge)}</span>
      <p>{m.text}</p>
    </article>
  );
}

function ErrorMessage({ m }: { m: Extract<Message, { role: 'error' }> }) {
  return (
    <article class="ask-message ask-error" role="alert">
      <p>{t(m.key, m.args)}</p>
      {m.auth ? (
        <button type="button" onClick={() => (section.value = 'settings')}>
          {t('ask.openSettings')}
        </button>
      ) : (
        <button type="button" onClick={() => void reportCommand('report.open')}>
          {t('settings.feedback.reportButton')}
        </button>
      )}
    </article>
  );
}

function Thinking() {
  return (
    <article class="ask-message ask-assistant ask-thinking" aria-label={t('ask.thinkingAria')} role="status">
      <span class="ask-spinner" aria-hidden="true" />
      <span>{t('ask.thinking')}</span>
    </article>
  );
}

export function AskPage() {
  useEffect(followAsk, []);
  const state = askState.value;
  const [draft, setLocalDraft] = useState(state.draft);
  const [confirming, setConfirming] = useState(false);
  const [spacer, setSpacer] = useState(0);
  const [focusComposer, setFocusComposer] = useState(false);
  const textarea = useRef<HTMLTextAreaElement | null>(null);
  const thread = useRef<HTMLDivElement>(null);
  const scrollTarget = useRef<number | null>(null);
  const threadKey = `${state.profileId}:${state.generation}`;

  // Another thread (profile switched, chat cleared, account changed) brings its own draft; a new generation
  // also closes the confirmation. Before the new thread is painted: text typed into it as soon as it shows
  // must not be replaced afterwards.
  useLayoutEffect(() => {
    setLocalDraft(askState.value.draft);
    setConfirming(false);
  }, [threadKey]);

  function onDraft(text: string) {
    setLocalDraft(text);
    void setDraft(text);
  }

  function sendDraft(text: string, action?: ChatAction) {
    if (text.trim() === '' || state.inFlight || text.length > state.draftLimit) return;
    const lastId = state.messages.length ? state.messages[state.messages.length - 1].id : 0;
    scrollTarget.current = lastId;
    showEnd.current = false;
    setLocalDraft('');
    focusAfterSend.current = true;
    void send(text, action);
  }
  // The first question swaps the empty state's composer for the thread's: the keyboard follows it.
  const focusAfterSend = useRef(false);
  useLayoutEffect(() => {
    if (!focusAfterSend.current || state.messages.length === 0) return;
    focusAfterSend.current = false;
    textarea.current?.focus();
  }, [state.messages]);

  // After a send, the new user message goes to the top of the thread; the spacer below makes that possible.
  // The scroll waits for the render that has the spacer's new height: issued before, it would stop at the
  // old end of the thread.
  const pendingScroll = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const box = thread.current;
    if (!box) return;
    const users = [...box.querySelectorAll<HTMLElement>('.ask-user')];
    const latest = users[users.length - 1];
    if (!latest) {
      setSpacer(0);
      return;
    }
    const below = box.scrollHeight - spacer - latest.offsetTop;
    const wanted = spacerHeight(box.clientHeight, below);
    if (scrollTarget.current !== null && Number(latest.dataset.messageId) > scrollTarget.current) {
      scrollTarget.current = null;
      pendingScroll.current = latest;
    }
    if (wanted !== spacer) setSpacer(wanted);
    else scrollToPending();
  }, [state.messages, state.inFlight]);
  useLayoutEffect(scrollToPending, [spacer]);
  function scrollToPending() {
    const box = thread.current;
    const question = pendingScroll.current;
    if (!box || !question) return;
    pendingScroll.current = null;
    if (question.isConnected) box.scrollTo({ top: question.offsetTop - questionGap, behavior: 'smooth' });
  }

  // Opening the page, or returning to a thread, shows its end (again once the spacer below it is sized),
  // until the next send scrolls on its own.
  const showEnd = useRef(true);
  useLayoutEffect(() => {
    showEnd.current = true;
  }, [threadKey]);
  useLayoutEffect(() => {
    const box = thread.current;
    if (box && showEnd.current) box.scrollTop = box.scrollHeight;
  }, [threadKey, spacer]);

  function close() {
    if (state.messages.length === 0 && draft === '') return finishClose();
    setConfirming(true);
  }
  function finishClose() {
    setConfirming(false);
    setLocalDraft('');
    void closeChat();
    setFocusComposer(true);
  }
  // The empty state mounts a new composer: focus it once it is there.
  useLayoutEffect(() => {
    if (!focusComposer || askState.value.messages.length > 0) return;
    setFocusComposer(false);
    textarea.current?.focus();
  }, [focusComposer, state.messages]);

  const composer = (
    <Composer
      draft={draft}
      onDraft={onDraft}
      onSend={(action) => sendDraft(draft, action)}
      onStop={() => void stop()}
      action={state.action}
      inFlight={state.inFlight}
      limit={state.draftLimit}
      textarea={textarea}
    />
  );

  if (state.messages.length === 0 && !state.inFlight) {
    return (
      <div class="ask-page ask-empty">
        <div class="ask-empty-inner">
          <Mark size={40} />
          <h1 class="ask-title">{t('ask.emptyTitle')}</h1>
          <p class="ask-muted ask-sub">{t('ask.emptySub')}</p>
          {composer}
          <ul class="ask-chips">
            {chips.map((c) => (
              <li key={c.tag}>
                <button type="button" class="ask-chip" onClick={() => sendDraft(t(c.text))}>
                  <span class="ask-chip-tag">{t(c.tag)}</span>
                  <span>{t(c.text)}</span>
                </button>
              </li>
            ))}
          </ul>
          <HotkeyHints />
        </div>
        {confirming && <CloseChatDialog onConfirm={finishClose} onCancel={() => setConfirming(false)} />}
      </div>
    );
  }

  const saved = savedIds(state.messages);
  return (
    <div class="ask-page">
      <div class="ask-top">
        <button type="button" class="quiet ask-close" onClick={close}>
          {t('ask.closeChat')}
        </button>
      </div>
      <div class="ask-thread" ref={thread}>
        {state.messages.map((m) =>
          m.role === 'user' ? (
            <UserMessage key={m.id} m={m} />
          ) : m.role === 'error' ? (
            <ErrorMessage key={m.id} m={m} />
          ) : (
            <AssistantMessage key={m.id} m={m} />
          ),
        )}
        {state.inFlight && <Thinking />}
        {saved.length > 0 && (
          <div class="ask-saved">
            <span dangerouslySetInnerHTML={{ __html: tHtml('ask.savedCountChat', { count: saved.length }) }} />
            <button
              type="button"
              class="link"
              onClick={() => {
                practiceLaunch.value = { sources: saved.map((id) => ({ type: 'vocabulary_gap', id })), limit: practiceLimit };
                section.value = 'practice';
              }}
            >
              {t('ask.practiceSavedChat')}
            </button>
          </div>
        )}
        <div class="ask-spacer" style={{ height: `${spacer}px` }} />
      </div>
      <div class="ask-bottom">{composer}</div>
      {confirming && <CloseChatDialog onConfirm={finishClose} onCancel={() => setConfirming(false)} />}
    </div>
  );
}
