import { expect, test } from 'vitest';
import { exerciseCategory } from './labels';

test.each([
  ['fix', 'grammar:went', 'grammar'],
  ['error_replay', '  Word-Choice :on time', 'word-choice'],
  ['fix', 'meaning:x', 'meaning'],
  ['fix', 'punctuation:,', null],
  ['fix', 'no colon here', null],
  ['translate', 'grammar:went', null],
  ['word_card', 'casa → house', null],
] as const)('%s with pattern %j → %s', (type, pattern, expected) => expect(exerciseCategory({ type, pattern })).toBe(expected));
