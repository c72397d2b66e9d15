import { useLayoutEffect, useRef } from 'preact/hooks';
import { t } from '../../i18n';

// "Close chat?": Tab stays inside, Escape cancels, focus returns to where it was.
export function CloseChatDialog({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  // Before the first paint: Escape or Tab pressed as soon as the dialog shows belongs to it.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    dialog.current?.querySelector<HTMLButtonElement>('button.cancel')?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onCancel();
        return;
      }
      if (e.key !== 'Tab' || !dialog.current) return;
      const buttons = [...dialog.current.querySelectorAll<HTMLButtonElement>('button')];
      const index = buttons.indexOf(document.activeElement as HTMLButtonElement);
      const next = e.shiftKey ? (index <= 0 ? buttons.length - 1 : index - 1) : (index + 1) % buttons.length;
      e.preventDefault();
      buttons[next]?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      before?.focus?.();
    };
  }, []);
  return (
    <div class="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="close-chat-title" ref={dialog}>
        <header class="dialog-head">
          <h2 id="close-chat-title">{t('ask.closeChat')}</h2>
        </header>
        <p class="ask-dialog-body">{t('ask.closeChatConfirm')}</p>
        <footer class="dialog-actions">
          <span class="spacer" />
          <button type="button" class="cancel" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" class="primary" onClick={onConfirm}>
            {t('ask.closeChat')}
          </button>
        </footer>
      </div>
    </div>
  );
}
