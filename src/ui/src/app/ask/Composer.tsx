import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { CaretIcon, SendIcon, StopIcon } from './AskIcons';
import { chatActions, draftTooLong, type ChatAction } from './askModel';

export const actionKey: Record<ChatAction, string> = {
  ask: 'ask.actionAsk',
  translate: 'ask.actionTranslate',
  check: 'ask.actionCheck',
};

type Props = {
  draft: string;
  onDraft: (text: string) => void;
  onSend: (action?: ChatAction) => void;
  onStop: () => void;
  action: ChatAction;
  inFlight: boolean;
  limit: number;
  textarea: { current: HTMLTextAreaElement | null };
};

// The message field (grows with its text; Enter sends, Shift+Enter breaks the line), the send button named
// after the current action, and the menu that sends with another action.
export function Composer({ draft, onDraft, onSend, onStop, action, inFlight, limit, textarea }: Props) {
  const [menuOpen, setMenuOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const tooLong = draftTooLong(draft, limit);
  const canSend = draft.trim() !== '' && !tooLong && !inFlight;

  useLayoutEffect(() => {
    const area = textarea.current;
    if (!area) return;
    area.style.height = 'auto';
    area.style.height = `${Math.min(area.scrollHeight, 180)}px`;
  }, [draft]);

  // Before the menu is painted, so a key pressed as soon as it shows reaches it.
  useLayoutEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (menu.current?.contains(e.target as Node) || trigger.current?.contains(e.target as Node)) return;
      setMenuOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      setMenuOpen(false);
      trigger.current?.focus();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey, true);
    menu.current?.querySelector<HTMLButtonElement>('button')?.focus();
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [menuOpen]);
  // A turn's start or the generation closes the menu.
  useEffect(() => setMenuOpen(false), [inFlight]);

  function onKeyDown(e: KeyboardEvent) {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    if (canSend) onSend();
  }

  const actionName = t(actionKey[action]);
  return (
    <div class={`ask-composer${tooLong ? ' too-long' : ''}`}>
      <textarea
        ref={textarea}
        rows={1}
        value={draft}
        placeholder={t('ask.composerPlaceholder')}
        aria-label={t('ask.composerPlaceholder')}
        onInput={(e) => onDraft((e.target as HTMLTextAreaElement).value)}
        onKeyDown={onKeyDown}
      />
      <div class="ask-composer-bar">
        {inFlight ? (
          <>
            <span class="ask-replying">{t('ask.replying')}</span>
            <button type="button" class="ask-stop" title={t('ask.stopGenerating')} aria-label={t('ask.stop')} onClick={onStop}>
              <StopIcon />
            </button>
          </>
        ) : (
          <>
            <span class={`ask-count${tooLong ? ' over' : ''}`} aria-live="polite">
              {draft.length > limit * 0.8 ? `${draft.length}/${limit}` : ''}
            </span>
            <div class="ask-send-group">
              <button type="button" class="primary ask-send" disabled={!canSend} onClick={() => onSend()}>
                <SendIcon />
                <span>{actionName}</span>
              </button>
              <button
                type="button"
                ref={trigger}
                class="primary ask-action-trigger"
                aria-label={t('ask.chooseAction')}
                title={`${t('ask.action')}: ${actionName}`}
                aria-haspopup="menu"
                aria-expanded={menuOpen}
                disabled={!canSend}
                onClick={() => setMenuOpen(!menuOpen)}
              >
                <CaretIcon />
              </button>
              {menuOpen && (
                <div class="ask-action-menu" role="menu" aria-label={t('ask.action')} ref={menu}>
                  {chatActions.map((a) => (
                    <button
                      type="button"
                      key={a}
                      role="menuitemradio"
                      aria-checked={a === action}
                      onClick={() => {
                        setMenuOpen(false);
                        onSend(a);
                      }}
                    >
                      {t(actionKey[a])}
                    </button>
                  ))}
                </div>
              )}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
