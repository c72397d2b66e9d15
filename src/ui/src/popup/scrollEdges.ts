// Whether a scrolling box has more content above or below what it shows: the card fades that edge so a
// long result reads as one that scrolls.
import type { RefObject } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';

export interface Edges {
  above: boolean;
  below: boolean;
}

export function edgesOf(el: { scrollTop: number; scrollHeight: number; clientHeight: number }): Edges {
  return { above: el.scrollTop > 1, below: el.scrollHeight - el.scrollTop - el.clientHeight > 1 };
}

export function useScrollEdges(ref: RefObject<HTMLElement>): Edges {
  const [edges, setEdges] = useState<Edges>({ above: false, below: false });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () =>
      setEdges((prev) => {
        const next = edgesOf(el);
        return prev.above === next.above && prev.below === next.below ? prev : next;
      });
    update();
    el.addEventListener('scroll', update, { passive: true });
    // The content changes size as fonts load and marks toggle.
    const observer = new ResizeObserver(update);
    observer.observe(el);
    for (const child of el.children) observer.observe(child);
    return () => {
      el.removeEventListener('scroll', update);
      observer.disconnect();
    };
  }, []);
  return edges;
}

/** The class list of a card whose body scrolls, with its faded edges. */
export function edgeClasses(base: string, edges: Edges): string {
  return `${base}${edges.above ? ' fade-top' : ''}${edges.below ? ' fade-bottom' : ''}`;
}
