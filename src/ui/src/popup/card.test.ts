import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage, t } from '../i18n';
import {
  cardFrom,
  cardFromState,
  categoryBadgeClass,
  categoryTextKey,
  correctionFrom,
  sameCard,
  shownSuggestions,
  splitPerceived,
} from './card';

afterEach(() => setLanguage('en'));

const payload = {
  perceived: 'I went to the shop yesterday.',
  corrected: 'Ontem fui à loja.',
  errors: [{ original: 'a loja', fixed: 'à loja', category: 'grammar', explanation: 'Crase.' }],
  confidence: 0.9,
  suggestions: ['Fui à loja ontem.'],
  correctionId: 7,
  original: 'Ontem fui a loja.',
};

describe('decoding the popup content', () => {
  it('keeps a well-formed correction as it is', () => {
    expect(correctionFrom(payload)).toEqual(payload);
    expect(cardFromState({ card: { type: 'correction', payload } })).toEqual({ type: 'correction', payload });
  });

  it('gives malformed fields safe defaults instead of failing', () => {
    expect(
      correctionFrom({
        perceived: 5,
        errors: [null, 'x', { original: 'a', fixed: 1, category: 'style' }],
        confidence: null,
        suggestions: ['one', 2, 'three'],
        correctionId: -3,
      }),
    ).toEqual({
      perceived: '',
      corrected: '',
      errors: [{ original: 'a', fixed: '', category: 'style', explanation: '' }],
      confidence: null,
      // Positions stay: the store marks a suggestion by its index.
      suggestions: ['one', '', 'three'],
      correctionId: 0,
      original: '',
    });
    expect(correctionFrom({ correctionId: 2.5, confidence: Number.NaN })).toMatchObject({ correctionId: 0, confidence: null });
  });

  it.each([
    ['no state', null],
    ['an empty state', { card: null }],
    ['an unknown kind', { card: { type: 'ad', payload } }],
    ['a correction without payload object', { card: { type: 'correction', payload: 'text' } }],
    ['a list', [{ type: 'correction', payload }]],
  ])('shows nothing for %s', (_name, state) => {
    expect(cardFromState(state)).toBeNull();
  });

  it('passes the look-up card through for its own view', () => {
    expect(cardFrom({ type: 'lookup', payload: { reply: 'x' } })).toEqual({ type: 'lookup', payload: { reply: 'x' } });
  });

  it('tells a re-published snapshot from a new result', () => {
    const a = cardFrom({ type: 'correction', payload });
    expect(sameCard(a, cardFrom({ type: 'correction', payload: { ...payload } }))).toBe(true);
    expect(sameCard(a, cardFrom({ type: 'correction', payload: { ...payload, correctionId: 8 } }))).toBe(false);
    expect(sameCard(a, null)).toBe(false);
    expect(sameCard(null, null)).toBe(true);
  });

  it('lists only suggestions with text, at their original positions', () => {
    const c = correctionFrom({ ...payload, suggestions: ['', 'Fui à loja ontem.', '  ', 'Ontem, fui à loja.'] })!;
    expect(shownSuggestions(c)).toEqual([
      { text: 'Fui à loja ontem.', index: 1 },
      { text: 'Ontem, fui à loja.', index: 3 },
    ]);
  });
});

describe('how it sounds', () => {
  it.each([
    ['How it sounds: I am hungry.', { prefix: 'How it sounds: ', rest: 'I am hungry.' }],
    ['I am hungry.', { prefix: null, rest: 'I am hungry.' }],
    // Only the exact text counts.
    ['how it sounds: I am hungry.', { prefix: null, rest: 'how it sounds: I am hungry.' }],
    ['How it sounds:I am hungry.', { prefix: null, rest: 'How it sounds:I am hungry.' }],
    ['How it sounds: ', { prefix: 'How it sounds: ', rest: '' }],
  ])('%j', (text, expected) => {
    expect(splitPerceived(text)).toEqual(expected);
  });
});

describe('texts of the card', () => {
  it.each([
    ['en', 1, '1 fix'],
    ['en', 3, '3 fixes'],
    ['ru', 1, '1 исправление'],
    ['ru', 3, '3 исправления'],
    ['ru', 5, '5 исправлений'],
    ['ru', 21, '21 исправление'],
  ])('%s fix count %d', (code, count, expected) => {
    setLanguage(code);
    expect(t('popup.fixCount', { count })).toBe(expected);
  });

  it.each([
    ['grammar', 'Grammar', 'popup-badge popup-badge-grammar'],
    ['word-choice', 'Word choice', 'popup-badge popup-badge-word-choice'],
    ['style', 'Style', 'popup-badge popup-badge-style'],
    ['meaning', 'Meaning', 'popup-badge popup-badge-meaning'],
    ['punctuation', 'Punctuation', 'popup-badge'],
  ])('category %s', (category, text, classes) => {
    expect(t(categoryTextKey(category)!)).toBe(text);
    expect(categoryBadgeClass(category)).toBe(classes);
  });

  it('knows no other category', () => {
    expect(categoryTextKey('spelling')).toBeNull();
    expect(categoryTextKey('constructor')).toBeNull();
    expect(categoryBadgeClass('spelling')).toBe('popup-badge');
  });
});

describe('cards the popup cannot draw as they are', () => {
  it('says a result is unavailable instead of laying out one out of all proportion', () => {
    const huge = { ...payload, corrected: 'a'.repeat(1 << 20) };
    expect(cardFrom({ type: 'correction', payload: huge })).toEqual({ type: 'unavailable' });
    expect(cardFrom({ type: 'lookup', payload: { reply: 'b'.repeat(200_000) } })).toEqual({ type: 'unavailable' });
    // The bound is generous: an ordinary long correction is drawn.
    const long = { ...payload, corrected: 'a'.repeat(4000) };
    expect(cardFrom({ type: 'correction', payload: long })).toEqual({ type: 'correction', payload: long });
  });

  it('decodes a notice with its title and text, and drops one without text', () => {
    expect(cardFrom({ type: 'notice', payload: { title: 'Lumetra', text: 'No connection.' } })).toEqual({
      type: 'notice',
      payload: { title: 'Lumetra', text: 'No connection.' },
    });
    expect(cardFrom({ type: 'notice', payload: { title: 'Lumetra', text: '  ' } })).toBeNull();
    expect(cardFrom({ type: 'notice', payload: 'No connection.' })).toBeNull();
  });
});
