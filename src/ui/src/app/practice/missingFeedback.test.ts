import { describe, expect, test } from 'vitest';
import { changePairs, feedbackLearnerText, findMissingFeedback, missingFeedbackFor, type AnsweredExercise } from './missingFeedback';
import { wordDiff } from './wordDiff';

const note = (original: string, fixed: string, explanation = 'Because.') => ({ original, fixed, explanation });

describe('changePairs', () => {
  test.each([
    ['one replaced word', 'I go to school yesterday', 'I went to school yesterday', [{ original: 'go', fixed: 'went' }]],
    ['two separate changes', 'He go to school yesterday', 'He went to the school yesterday', [{ original: 'go', fixed: 'went' }, { original: '', fixed: 'the' }]],
    ['a run of words becomes one pair', 'me and my friend goes home', 'my friend and I went home', [{ original: 'me and', fixed: '' }, { original: 'goes', fixed: 'and I went' }]],
    ['a deletion', 'She does goes home', 'She goes home', [{ original: 'does', fixed: '' }]],
    ['nothing changed', 'Olá tudo bem', 'olá tudo bem', []],
  ])('%s', (_, learner, reference, expected) => {
    const diff = wordDiff(learner, reference, false);
    if (diff.kind !== 'diff') throw new Error('diverged');
    expect(changePairs(diff.userTokens, diff.correctTokens)).toEqual(expected);
  });
});

describe('findMissingFeedback', () => {
  const learner = 'I go to school yesterday';
  const reference = 'I went to school yesterday.';
  test.each([
    ['no notes: the change is missing', [], [{ original: 'go', fixed: 'went' }]],
    ['a judge error that explains the only change', [note('go', 'went')], []],
    ['a note over a wider fragment covers it, without case and final stops', [note('I GO', 'I went.')], []],
    ['a note without an explanation covers nothing', [note('go', 'went', '  ')], [{ original: 'go', fixed: 'went' }]],
    ['a note about another change covers nothing', [note('school', 'the school')], [{ original: 'go', fixed: 'went' }]],
    ['a note only on the fixed side does not cover an original it lacks', [note('', 'went')], [{ original: 'go', fixed: '' }]],
  ])('%s', (_, notes, expected) => expect(findMissingFeedback(learner, reference, notes)).toEqual(expected));

  test('a note that explains part of a pair shrinks it to what is left', () => {
    expect(findMissingFeedback('me and my friend goes home', 'my friend and I went home', [note('goes', 'went')])).toEqual([
      { original: 'me and', fixed: '' },
      { original: '', fixed: 'and I' },
    ]);
  });

  test('a trailing full stop alone is never a change', () => {
    expect(findMissingFeedback('Ela vai à praia', 'Ela vai à praia.', [])).toEqual([]);
  });

  test('very different texts are still compared word by word', () => {
    expect(findMissingFeedback('no idea', 'Ela vai à praia', []).length).toBeGreaterThan(0);
  });
});

describe('which text the changes are read from', () => {
  const base: AnsweredExercise = { type: 'translate', prompt: 'I go to school yesterday', correctAnswer: 'I went to school yesterday', isCorrect: false, answer: 'I goes to school yesterday' };
  test.each([
    ['a wrong answer: the answer', base, 'I goes to school yesterday'],
    ['a correct answer: the incorrect prompt', { ...base, type: 'fix', isCorrect: true, answer: 'I went to school yesterday' }, 'I go to school yesterday'],
    ['"Don\'t know" on a fix: the prompt', { ...base, type: 'fix', answer: '' }, 'I go to school yesterday'],
    ['"Don\'t know" on a fill-gap: the empty answer', { ...base, type: 'fill_gap', answer: '' }, ''],
  ])('%s', (_, result, expected) => expect(feedbackLearnerText(result)).toBe(expected));

  test('a correct translate leaves nothing to explain; a correct fix explains its original change', () => {
    expect(missingFeedbackFor({ ...base, isCorrect: true, answer: base.correctAnswer }, [])).toEqual([]);
    expect(missingFeedbackFor({ ...base, type: 'fix', isCorrect: true, answer: base.correctAnswer }, [])).toEqual([{ original: 'go', fixed: 'went' }]);
    expect(missingFeedbackFor(null, [])).toEqual([]);
  });
});
