import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dismissToast, showToast, toastLifetimeMs, toasts } from './toasts';

beforeEach(() => {
  vi.useFakeTimers();
  toasts.value = [];
});
afterEach(() => vi.useRealTimers());

describe('toasts', () => {
  it('are errors by default and each leaves after its own lifetime', () => {
    showToast('first');
    vi.advanceTimersByTime(1000);
    showToast('second', 'info');
    expect(toasts.value.map((t) => [t.message, t.kind])).toEqual([
      ['first', 'error'],
      ['second', 'info'],
    ]);
    vi.advanceTimersByTime(toastLifetimeMs - 1000);
    expect(toasts.value.map((t) => t.message)).toEqual(['second']);
    vi.advanceTimersByTime(1000);
    expect(toasts.value).toEqual([]);
  });

  it('close removes only that toast, and its timer later removes nothing else', () => {
    const a = showToast('a');
    showToast('b');
    dismissToast(a);
    expect(toasts.value.map((t) => t.message)).toEqual(['b']);
    vi.advanceTimersByTime(toastLifetimeMs);
    expect(toasts.value).toEqual([]);
  });
});
