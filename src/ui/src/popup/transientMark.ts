// A mark that shows a value for a while and then clears itself ("Copied!", a check mark).
// Showing it again restarts the time; clearing it cancels the pending reset.

export class TransientMark<T> {
  private current: T | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    private readonly durationMs: number,
    private readonly onChange: (value: T | null) => void,
  ) {}

  get value(): T | null {
    return this.current;
  }

  show(value: T): void {
    if (this.disposed) return;
    this.cancelTimer();
    this.set(value);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.set(null);
    }, this.durationMs);
  }

  clear(): void {
    this.cancelTimer();
    this.set(null);
  }

  /** Stops for good without a last notification (its owner is gone; a late copy must not mark anything). */
  dispose(): void {
    this.disposed = true;
    this.cancelTimer();
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private set(value: T | null): void {
    if (this.current === value) return;
    this.current = value;
    this.onChange(value);
  }
}
