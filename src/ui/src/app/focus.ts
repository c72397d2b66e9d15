// Where the keyboard goes when a view changes: its heading (or a given control), never the bare page.

/** Focuses the first heading inside `root` (made focusable by script only) without scrolling to it. */
export function focusHeading(root: ParentNode | null): void {
  const heading = root?.querySelector<HTMLElement>('h1, h2');
  if (!heading) return;
  if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
}
