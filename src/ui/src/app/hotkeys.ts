// The core's two global hotkeys, mirrored for the main window: its snapshot on request, then every one it
// publishes, so a change made anywhere (another window, a command) shows at once.
import { signal } from '@preact/signals';
import { mirror } from '../bridge';

export type HotkeyKind = 'correct' | 'lookup';

export interface HotkeysState {
  correct: string;
  lookup: string;
  /** Hotkeys that could not be registered, with the reason. */
  inactive: Partial<Record<HotkeyKind, string>>;
}

export const hotkeysState = signal<HotkeysState | null>(null);

function apply(s: unknown): void {
  const v = s as Partial<HotkeysState> | null;
  if (typeof v?.correct === 'string' && typeof v.lookup === 'string') {
    hotkeysState.value = { correct: v.correct, lookup: v.lookup, inactive: v.inactive ?? {} };
  }
}

let followed = false;
export function followHotkeys(): void {
  if (followed) return;
  followed = true;
  mirror('hotkeys', apply, { channel: 'settings', level: 'warn' });
}
