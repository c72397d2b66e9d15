import { describe, expect, test } from 'vitest';
import { wordDiff, withoutFinalStops, type WordDiff } from './wordDiff';

// Tokens written as text with *starred* words highlighted.
function shown(diff: WordDiff): [string, string] | WordDiff {
  if (diff.kind === 'diverged') return diff;
  const line = (tokens: { text: string; highlighted: boolean }[]) => tokens.map((t) => (t.highlighted ? `*${t.text}*` : t.text)).join(' ');
  return [line(diff.userTokens), line(diff.correctTokens)];
}

describe('wordDiff', () => {
  test.each([
    ['one replaced word: extra on the learner side, missing on the reference side', 'I go to school yesterday', 'I went to school yesterday', ['I *go* to school yesterday', 'I *went* to school yesterday']],
    ['case is ignored, each side keeps its own spelling', 'i Went home', 'I went home', ['i Went home', 'I went home']],
    ['a missing word', 'She to school', 'She goes to school', ['She to school', 'She *goes* to school']],
    ['an extra word', 'She does goes home', 'She goes home', ['She *does* goes home', 'She goes home']],
    ['an empty answer: every reference word is missing', '', 'Ela vai', ['', '*Ela* *vai*']],
    ['white space runs and ends do not make tokens', '  a   b ', 'a b', ['a b', 'a b']],
    // On a tie the walk back takes the reference token first, so in reading order the learner's word comes first.
    ['a swap: the walk-back order decides which side is kept', 'b a', 'a b', ['*b* a', 'a *b*']],
  ])('%s', (_, learner, reference, expected) => expect(shown(wordDiff(learner, reference, true))).toEqual(expected));

  test.each([
    ['no word in common', 'completely different words here', 'Ela vai à praia amanhã', true],
    ['1 of 4 shared is 25 %: below the line', 'a x y z', 'a b c d', true],
    ['3 of 10 shared is exactly 30 %: still diffed', 'a b c x x x x x x x', 'a b c d e f g h i j', false],
    ['2 of 7 shared is 28.6 %: diverged', 'a b x x x x x', 'a b c d e f g', true],
  ])('divergence check, %s', (_, learner, reference, diverged) => {
    const diff = wordDiff(learner, reference, true);
    expect(diff.kind).toBe(diverged ? 'diverged' : 'diff');
    if (diff.kind === 'diverged') expect(diff).toEqual({ kind: 'diverged', userText: learner, correctText: reference });
    expect(wordDiff(learner, reference, false).kind).toBe('diff');
  });

  test('an empty side never counts as diverged', () => {
    expect(wordDiff('', 'Ela vai', true).kind).toBe('diff');
    expect(wordDiff('anything', '', true).kind).toBe('diff');
  });
});

test.each([
  ['I went.', 'I went'],
  ['I went...  ', 'I went'],
  ['Wait. I went', 'Wait. I went'],
  ['Really?', 'Really?'],
])('withoutFinalStops(%j)', (text, expected) => expect(withoutFinalStops(text)).toBe(expected));
