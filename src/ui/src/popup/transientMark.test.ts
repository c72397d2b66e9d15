import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TransientMark } from './transientMark';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('transient mark', () => {
  it('shows a value for its duration, then clears it once', () => {
    const changes: (number | null)[] = [];
    const mark = new TransientMark<number>(1500, (v) => changes.push(v));
    mark.show(2);
    vi.advanceTimersByTime(1499);
    expect(mark.value).toBe(2);
    vi.advanceTimersByTime(1);
    expect(mark.value).toBeNull();
    vi.advanceTimersByTime(5000);
    expect(changes).toEqual([2, null]);
  });

  it('restarts the time when shown again, also for another value', () => {
    const mark = new TransientMark<number>(1500, () => undefined);
    mark.show(0);
    vi.advanceTimersByTime(1000);
    mark.show(1);
    vi.advanceTimersByTime(1000);
    // The first timer must not clear the second mark.
    expect(mark.value).toBe(1);
    vi.advanceTimersByTime(500);
    expect(mark.value).toBeNull();
  });

  it('clearing cancels the pending reset', () => {
    const changes: (boolean | null)[] = [];
    const mark = new TransientMark<boolean>(1500, (v) => changes.push(v));
    mark.show(true);
    mark.clear();
    mark.clear();
    vi.advanceTimersByTime(2000);
    expect(changes).toEqual([true, null]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('once disposed it neither notifies nor shows again', () => {
    const changes: (number | null)[] = [];
    const mark = new TransientMark<number>(1500, (v) => changes.push(v));
    mark.show(1);
    mark.dispose();
    mark.show(2);
    vi.advanceTimersByTime(2000);
    expect(changes).toEqual([1]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
