import { describe, expect, test } from 'vitest';
import { barPercents, categoryStyle, changedWords, clip, confidencePercent, distinctCategories, formatStoredTime, gapNotes, gapVariants, parseStoredTime, type GapItem } from './model';

describe('clip', () => {
  test.each([
    ['95 characters become 80 and an ellipsis', 'a'.repeat(95), 80, `${'a'.repeat(80)}…`],
    ['exactly 80 stays whole', 'b'.repeat(80), 80, 'b'.repeat(80)],
    ['81 is cut', 'c'.repeat(81), 80, `${'c'.repeat(80)}…`],
    ['an emoji counts as one character and is never split', `${'d'.repeat(59)}😀😀`, 60, `${'d'.repeat(59)}😀…`],
    ['empty stays empty', '', 60, ''],
  ])('%s', (_, text, max, expected) => expect(clip(text, max)).toBe(expected));
});

describe('barPercents', () => {
  test.each([
    ['grammar 3, meaning 1', [3, 1], [75, 25]],
    ['thirds round each', [1, 1, 1], [33, 33, 33]],
    ['two thirds rounds up', [2, 1], [67, 33]],
    ['a zero sum gives zero bars', [0, 0], [0, 0]],
    ['nothing listed', [], []],
  ])('%s', (_, counts, expected) =>
    expect(barPercents(counts.map((count, i) => ({ category: `c${i}`, count })))).toEqual(expected),
  );
});

describe('categories', () => {
  test('grammar, grammar, punctuation: two badges, both in the grammar style', () => {
    const errors = ['grammar', 'grammar', 'punctuation'].map((category) => ({ original: 'a', fixed: 'b', category, explanation: '' }));
    const badges = distinctCategories(errors);
    expect(badges).toEqual(['grammar', 'punctuation']);
    expect(badges.map(categoryStyle)).toEqual(['grammar', 'grammar']);
  });
  test.each(['grammar', 'word-choice', 'style', 'meaning'])('%s keeps its own style', (c) => expect(categoryStyle(c)).toBe(c));
  test('first appearance decides the order', () => {
    const errors = ['meaning', 'style', 'meaning', 'grammar'].map((category) => ({ original: '', fixed: '', category, explanation: '' }));
    expect(distinctCategories(errors)).toEqual(['meaning', 'style', 'grammar']);
  });
});

test.each([
  [0.92, 92],
  [0.875, 88],
  [1, 100],
  [null, null],
])('confidence %s shows as %s', (confidence, pct) => expect(confidencePercent(confidence)).toBe(pct));

describe('stored times', () => {
  test('the SQLite form is read as UTC, the ISO form as written', () => {
    expect(parseStoredTime('2026-03-04 05:06:07').toISOString()).toBe('2026-03-04T05:06:07.000Z');
    expect(parseStoredTime('2026-03-04T05:06:07.250Z').toISOString()).toBe('2026-03-04T05:06:07.250Z');
  });
  test.each([
    ['en', 'Mar 4, 05:06 AM'],
    ['ru', '4 мар., 05:06'],
  ])('%s form with abbreviated month and two-digit hour and minute', (locale, expected) =>
    expect(formatStoredTime('2026-03-04 05:06:07', locale, 'UTC')).toBe(expected),
  );
});

describe('gap details', () => {
  const gap = (context: GapItem['context']): GapItem => ({
    id: 1, queryText: 'q', translation: 't', targetLang: 'pt-PT', createdAt: '', context, chatSource: false, excluded: false,
  });
  test('variants keep their note and a known formality only', () => {
    const shown = gapVariants(gap({ variants: [
      { text: 'muito obrigado', note: 'in letters', formality: 'formal' },
      { text: 'valeu', formality: 'slangy' },
      { text: '  ' },
      'not an object',
      { note: 'no text' },
    ] }));
    expect(shown).toEqual([
      { text: 'muito obrigado', note: 'in letters', formality: 'formal' },
      { text: 'valeu', note: null, formality: null },
    ]);
  });
  test('no context, no list and blank notes show nothing', () => {
    expect(gapVariants(gap(null))).toEqual([]);
    expect(gapVariants(gap({ variants: 'x' }))).toEqual([]);
    expect(gapNotes(gap({ notes: ' ' }))).toBeNull();
    expect(gapNotes(gap({ notes: 'Saved while writing' }))).toBe('Saved while writing');
  });
});

describe('changedWords', () => {
  const shown = (words: { text: string; changed: boolean }[]) => words.map((w) => (w.changed ? `*${w.text}*` : w.text)).join(' ');
  test.each([
    ['one replaced word', 'He go home', 'He goes home', 80, 'He *go* home', 'He *goes* home'],
    ['a word added', 'I like tea', 'I really like tea', 80, 'I like tea', 'I *really* like tea'],
    ['nothing changed', 'All good here', 'All good here', 80, 'All good here', 'All good here'],
    ['white space runs do not make words', ' a   b ', 'a c', 80, 'a *b*', 'a *c*'],
    ['clipped like the row: the cut word keeps its mark', 'aaaa bbbb cccc', 'aaaa bbbx cccc', 7, 'aaaa *bb…*', 'aaaa *bb…*'],
  ])('%s', (_, original, corrected, max, left, right) => {
    const words = changedWords(original, corrected, max);
    expect([shown(words.original), shown(words.corrected)]).toEqual([left, right]);
  });
});
