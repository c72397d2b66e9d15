// Every modal of the main window: focus moves in when it opens, Tab stays inside, Escape closes the topmost
// one, and focus goes back to what opened it. Use <Dialog> for an ordinary card on a backdrop, or
// useFocusTrap for a container drawn another way.
import type { ComponentChildren, RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';
import { CloseIcon } from './icons';

const focusableSelector = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The elements Tab reaches inside `root`, in order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (el) => el.tabIndex >= 0 && el.getClientRects().length > 0,
  );
}

// Open traps, innermost last: only the topmost one answers Tab and Escape.
const openTraps: object[] = [];

/**
 * Keeps the keyboard inside `ref` while mounted. Focus goes to the first element marked `data-autofocus`, else
 * the first focusable one not marked `data-close`, else the container itself; Escape calls `onEscape` (when given); on unmount focus
 * returns to the element that had it before.
 */
export function useFocusTrap(ref: RefObject<HTMLElement>, onEscape?: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useLayoutEffect(() => {
    const root = ref.current;
    if (!root) return;
    const id = {};
    openTraps.push(id);
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // A close button is a poor first stop: start on the content unless nothing else can take focus.
    const items = focusableIn(root);
    const first =
      root.querySelector<HTMLElement>('[data-autofocus]') ?? items.find((el) => !el.hasAttribute('data-close')) ?? items[0];
    if (first) first.focus();
    else {
      root.tabIndex = -1;
      root.focus();
    }

    const onKey = (e: KeyboardEvent) => {
      if (openTraps[openTraps.length - 1] !== id) return;
      if (e.key === 'Escape' && escape.current) {
        e.preventDefault();
        e.stopPropagation();
        escape.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const items = focusableIn(root);
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 ? 0 : at + 1;
      e.preventDefault();
      items[next].focus();
    };
    // A click on the page behind (which the backdrop normally prevents) must not leave focus outside.
    const onFocusIn = (e: FocusEvent) => {
      if (openTraps[openTraps.length - 1] !== id) return;
      if (e.target instanceof Node && !root.contains(e.target)) (focusableIn(root)[0] ?? root).focus();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn);
      openTraps.splice(openTraps.indexOf(id), 1);
      // After the dialog is gone: the opener may have been re-rendered meanwhile.
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);
}

/**
 * Tab past the last control of the window goes straight to the first, and Shift+Tab before the first to the
 * last: the page itself is never a stop. Open dialogs keep their own trap.
 */
export function wrapTabAtPageEnds(): void {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || openTraps.length > 0) return;
    const items = focusableIn(document.body);
    if (items.length === 0) return;
    const active = document.activeElement;
    const onPage = active === null || active === document.body || active === document.documentElement;
    const at = items.indexOf(active as HTMLElement);
    // From a title or text that took the focus the browser goes on in order by itself.
    if (!onPage && at < 0) return;
    if (!onPage && (e.shiftKey ? at > 0 : at < items.length - 1)) return;
    e.preventDefault();
    items[e.shiftKey ? items.length - 1 : 0].focus();
  });
}

interface DialogProps {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  /** Extra class of the card (width variants: `dialog-wide`). */
  class?: string;
  /** Buttons at the bottom; the card lays them out. */
  actions?: ComponentChildren;
}

/**
 * A modal card on a backdrop with a title and a close button. It closes with ×, Escape, or a click that both
 * starts and ends on the backdrop (so a text selection dragged out of a field does not close it).
 */
export function Dialog({ title, onClose, children, class: cls, actions }: DialogProps) {
  const card = useRef<HTMLDivElement>(null);
  const downOnBackdrop = useRef(false);
  useFocusTrap(card, onClose);
  const titleId = useRef(`dialog-title-${Math.random().toString(36).slice(2)}`).current;

  return (
    <div
      class="backdrop"
      onMouseDown={(e) => (downOnBackdrop.current = e.target === e.currentTarget)}
      onMouseUp={(e) => {
        if (downOnBackdrop.current && e.target === e.currentTarget) onClose();
        downOnBackdrop.current = false;
      }}
    >
      <div ref={card} class={`dialog${cls ? ` ${cls}` : ''}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header class="dialog-head">
          <h2 id={titleId}>{title}</h2>
          <button type="button" class="icon-button" data-close aria-label={t('common.close')} title={t('common.close')} onClick={onClose}>
            <CloseIcon />
          </button>
        </header>
        <div class="dialog-body">{children}</div>
        {actions && <footer class="dialog-actions">{actions}</footer>}
      </div>
    </div>
  );
}
