// Keeps the keyboard inside an open dialog: the first enabled control takes the focus, Tab and
// Shift+Tab cycle inside it, Escape asks to close, and the focus goes back where it was on close.
import { useEffect, useRef } from 'preact/hooks';

const focusable = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function controls(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(focusable)).filter(
    (el) => !(el as HTMLButtonElement).disabled && el.offsetParent !== null,
  );
}

/** Attach the returned ref to the dialog element. `onEscape` runs on Escape (it may refuse to close). */
export function useDialogFocus<T extends HTMLElement>(onEscape: () => void, initial?: () => HTMLElement | null) {
  const ref = useRef<T>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const root = ref.current;
    if (root) (initial?.() ?? controls(root)[0] ?? root).focus();
    const onKey = (e: KeyboardEvent) => {
      if (!ref.current) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        escape.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const list = controls(ref.current);
      if (list.length === 0) {
        e.preventDefault();
        return;
      }
      const index = list.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (index <= 0 ? list.length - 1 : index - 1) : index === list.length - 1 ? 0 : index + 1;
      e.preventDefault();
      list[next].focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (previous && document.contains(previous)) previous.focus();
    };
    // Runs once per opening of the dialog.
  }, []);

  return ref;
}
