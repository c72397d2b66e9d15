// Pop-up lists opened from a button: the keys they share and a button with a menu of actions.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

/**
 * The keys of a pop-up list whose items are walked with a cursor: arrows, Home and End move it, Enter or Space
 * chooses, Escape closes (focus back to the opener), Tab closes and lets focus move on.
 */
export function listKeys(
  count: number,
  cursor: number,
  move: (index: number) => void,
  choose: (index: number) => void,
  close: (refocus: boolean) => void,
): (e: KeyboardEvent) => void {
  return (e) => {
    const last = count - 1;
    const moves: Record<string, number> = {
      ArrowDown: Math.min(last, cursor + 1),
      ArrowUp: Math.max(0, cursor - 1),
      Home: 0,
      End: last,
    };
    if (e.key in moves) {
      e.preventDefault();
      move(moves[e.key]);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (cursor >= 0 && cursor <= last) choose(cursor);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    } else if (e.key === 'Tab') {
      close(false);
    }
  };
}

/** Closes an open pop-up on a press outside `area`. */
export function useCloseOnOutsidePress(open: boolean, area: { current: HTMLElement | null }, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (area.current && !area.current.contains(e.target as Node)) close();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);
}

export interface MenuItem {
  key: string;
  label: string;
}

/**
 * A button that opens a menu of actions; choosing one runs it once. (A select used as an action runs one on
 * every arrow press; this does not.)
 */
export function MenuButton({
  label,
  items,
  onChoose,
  class: cls,
}: {
  label: ComponentChildren;
  items: readonly MenuItem[];
  onChoose: (key: string) => void;
  class?: string;
}) {
  const [open, setOpen] = useState(false);
  const [cursor, setCursor] = useState(0);
  const area = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLUListElement>(null);
  const id = useRef(`menu-${Math.random().toString(36).slice(2)}`).current;
  useCloseOnOutsidePress(open, area, () => setOpen(false));
  useLayoutEffect(() => {
    if (open) menu.current?.focus();
  }, [open]);
  useLayoutEffect(() => {
    if (open) menu.current?.querySelector(`[data-index="${cursor}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [open, cursor]);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };
  const choose = (index: number) => {
    close(true);
    onChoose(items[index].key);
  };
  const openAt = (index: number) => {
    setCursor(index);
    setOpen(true);
  };

  return (
    <div class={`menu-area${cls ? ` ${cls}` : ''}`} ref={area}>
      <button
        ref={button}
        type="button"
        class="menu-button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onClick={() => (open ? close(false) : openAt(0))}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            openAt(e.key === 'ArrowDown' ? 0 : items.length - 1);
          }
        }}
      >
        {label}
      </button>
      {open && (
        <ul
          ref={menu}
          id={id}
          class="menu"
          role="menu"
          tabIndex={-1}
          aria-activedescendant={`${id}-${cursor}`}
          onKeyDown={listKeys(items.length, cursor, setCursor, choose, close)}
        >
          {items.map((item, i) => (
            <li
              key={item.key}
              id={`${id}-${i}`}
              data-index={i}
              role="menuitem"
              class={i === cursor ? 'cursor' : ''}
              onMouseMove={() => i !== cursor && setCursor(i)}
              onClick={() => choose(i)}
            >
              {item.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
