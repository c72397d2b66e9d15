import { describe, expect, it } from 'vitest';
import { askStateFrom, draftTooLong, savedIds, shownNote, spacerHeight, wordItem } from './askModel';

describe('shownNote', () => {
  const reply = 'Tirar uma soneca means to take a short nap.';
  it.each([
    ['a useful tip', 'Common in Portugal after lunch.', 'Common in Portugal after lunch.'],
    ['blank', '   ', null],
    ['identical to the reply', 'Tirar uma soneca means to take a short nap.', null],
    ['the reply differing only in case and punctuation', 'tirar uma soneca — means to take a short nap!', null],
    ['contained in the reply', 'to take a short nap', null],
    ['praise first', 'Great question! It is informal.', null],
    ['praise in Russian', 'Молодец, так и говорят.', null],
    ['praise as a word inside', 'This is well done in context.', 'This is well done in context.'],
    ['talk about saving', 'Click the bookmark to save it.', null],
    ['look it up', 'You can look it up later.', null],
    ['Russian save talk', 'Сохрани это слово.', null],
  ])('%s', (_name, note, expected) => {
    expect(shownNote(note, reply)).toBe(expected === null ? null : note.trim());
  });
});

describe('askStateFrom', () => {
  it('decodes messages and keeps saved marks per variant', () => {
    const state = askStateFrom({
      messages: [
        { id: 1, role: 'user', text: 'saudade', operation: 'lookup' },
        {
          id: 2,
          role: 'assistant',
          question: 'saudade',
          operation: 'lookup',
          result: { reply: 'longing', translation: 'longing', variants: [{ text: 'a', formality: 'neutral' }, { text: 'b' }] },
          savedWord: 7,
          saved: [null, 9],
        },
        { id: 3, role: 'error', key: 'errors.timedOut', args: { seconds: 30, nested: { no: 1 } }, auth: false },
        { role: 'user' },
      ],
      inFlight: true,
      action: 'check',
      draft: 'x',
      profileId: 4,
    });
    expect(state.messages.map((m) => m.role)).toEqual(['user', 'assistant', 'error']);
    // An error entry keeps its text's key, rendered in the language shown; only plain arguments are kept.
    expect(state.messages[2]).toEqual({ id: 3, role: 'error', key: 'errors.timedOut', args: { seconds: 30 }, auth: false });
    expect(state.action).toBe('check');
    expect(savedIds(state.messages)).toEqual([7, 9]);
    const answer = state.messages[1];
    if (answer.role !== 'assistant') throw new Error('expected an answer');
    expect(wordItem(answer)).toEqual({ text: 'saudade', translation: 'longing' });
    expect(askStateFrom(null).messages).toEqual([]);
  });
});

describe('limits and spacer', () => {
  it('allows 500 characters and refuses 501', () => {
    expect(draftTooLong('a'.repeat(500), 500)).toBe(false);
    expect(draftTooLong('a'.repeat(501), 500)).toBe(true);
  });
  it('never gives a negative spacer', () => {
    expect(spacerHeight(600, 100)).toBe(484);
    expect(spacerHeight(300, 400)).toBe(0);
  });
});
