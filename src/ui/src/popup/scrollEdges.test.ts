import { describe, expect, it } from 'vitest';
import { edgeClasses, edgesOf } from './scrollEdges';

describe('edgesOf', () => {
  it.each([
    ['fits: nothing hidden', { scrollTop: 0, scrollHeight: 200, clientHeight: 200 }, { above: false, below: false }],
    ['at the top of a long card', { scrollTop: 0, scrollHeight: 600, clientHeight: 250 }, { above: false, below: true }],
    ['in the middle', { scrollTop: 100, scrollHeight: 600, clientHeight: 250 }, { above: true, below: true }],
    ['at the bottom', { scrollTop: 350, scrollHeight: 600, clientHeight: 250 }, { above: true, below: false }],
    // Fractional scroll positions of zoomed layouts must not leave a fade at the end.
    ['a sub-pixel short of the bottom', { scrollTop: 349.5, scrollHeight: 600, clientHeight: 250 }, { above: true, below: false }],
  ])('%s', (_name, box, edges) => {
    expect(edgesOf(box)).toEqual(edges);
  });
});

describe('edgeClasses', () => {
  it('names each hidden edge', () => {
    expect(edgeClasses('popup-card', { above: false, below: false })).toBe('popup-card');
    expect(edgeClasses('popup-card', { above: true, below: true })).toBe('popup-card fade-top fade-bottom');
  });
});
