import { describe, expect, it } from 'vitest';
import tokens from '../tokens.json';
import { categoryStyle, mistakeCategories } from './categories';

describe('the category tokens', () => {
  it('give every category a look whose colours both themes define', () => {
    expect([...mistakeCategories].sort()).toEqual(Object.keys(tokens.categoryLook).sort());
    for (const category of mistakeCategories) {
      const look = categoryStyle(category);
      for (const theme of [tokens.colours.light, tokens.colours.dark] as Record<string, string>[]) {
        expect(theme[`cat-${look}-bg`], `${category} background`).toMatch(/^#[0-9a-f]{6}$/);
        expect(theme[`cat-${look}-fg`], `${category} text`).toMatch(/^#[0-9a-f]{6}$/);
      }
    }
  });

  it('draw punctuation as grammar and leave an unknown category its own name', () => {
    expect(categoryStyle('punctuation')).toBe('grammar');
    expect(categoryStyle('style')).toBe('style');
    expect(categoryStyle('invented')).toBe('invented');
  });

  it('name the same colours in both themes', () => {
    expect(Object.keys(tokens.colours.dark)).toEqual(Object.keys(tokens.colours.light));
  });
});
