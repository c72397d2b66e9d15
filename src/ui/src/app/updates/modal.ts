// Keyboard behaviour every modal card shares: focus moves in on open and back out on close, Tab stays
// inside the card, Escape closes it.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

const focusable = 'button:not(:disabled), [href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

export function useModal(card: RefObject<HTMLElement>, onEscape: () => void, initialFocus?: RefObject<HTMLElement>): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  // Before the first paint, so a key pressed as soon as the card shows already reaches it.
  useLayoutEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const el = card.current;
    (initialFocus?.current ?? el?.querySelector<HTMLElement>(focusable) ?? el)?.focus();
    function onKey(e: KeyboardEvent) {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        escape.current();
        return;
      }
      if (e.key !== 'Tab' || !card.current) return;
      const items = [...card.current.querySelectorAll<HTMLElement>(focusable)];
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const inside = card.current.contains(document.activeElement);
      if (e.shiftKey && (document.activeElement === first || !inside)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
        e.preventDefault();
        first.focus();
      }
    }
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (opener && document.contains(opener)) opener.focus();
    };
  }, []);
}
