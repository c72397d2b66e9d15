// Which changes between the learner's text and the reference no note explains yet: the feedback
// view asks for teaching notes for exactly these.
import { withoutFinalStops, wordDiff, words, type DiffToken } from './wordDiff';

export interface ChangePair {
  original: string;
  fixed: string;
}

/** A judge annotation or a teaching note; only notes with an explanation count. */
export interface FeedbackNote {
  original: string;
  fixed: string;
  explanation?: string;
}

export interface AnsweredExercise {
  type: string;
  prompt: string;
  correctAnswer: string;
  isCorrect: boolean;
  answer: string;
}

/** The text the changes are read from: the incorrect prompt for a correct answer or an empty fix. */
export function feedbackLearnerText(result: AnsweredExercise): string {
  if (result.isCorrect || (result.type === 'fix' && result.answer.trim() === '')) return result.prompt;
  return result.answer;
}

function highlightedRun(tokens: DiffToken[], from: number): string[] {
  const run: string[] = [];
  for (let k = from; k < tokens.length && tokens[k].highlighted; k++) run.push(tokens[k].text);
  return run;
}

/** Walks both token lists together; each place where either side has highlighted tokens is one pair. */
export function changePairs(userTokens: DiffToken[], correctTokens: DiffToken[]): ChangePair[] {
  const pairs: ChangePair[] = [];
  let i = 0;
  let j = 0;
  while (i < userTokens.length || j < correctTokens.length) {
    const removed = highlightedRun(userTokens, i);
    const added = highlightedRun(correctTokens, j);
    if (removed.length > 0 || added.length > 0) {
      pairs.push({ original: removed.join(' '), fixed: added.join(' ') });
      i += removed.length;
      j += added.length;
    } else {
      if (i < userTokens.length) i++;
      if (j < correctTokens.length) j++;
    }
  }
  return pairs;
}

const folded = (text: string) => words(withoutFinalStops(text)).map((w) => w.toLowerCase());

/** Where `needle` occurs as a contiguous run inside `haystack`, or -1; an empty needle is at 0. */
function runIndex(haystack: string[], needle: string[]): number {
  if (needle.length === 0) return 0;
  for (let start = 0; start + needle.length <= haystack.length; start++) {
    if (needle.every((w, k) => haystack[start + k] === w)) return start;
  }
  return -1;
}

function covers(note: FeedbackNote, pair: ChangePair): boolean {
  return runIndex(folded(note.original), folded(pair.original)) >= 0 && runIndex(folded(note.fixed), folded(pair.fixed)) >= 0;
}

function withoutOccurrences(tokens: string[], needle: string[]): string[] {
  if (needle.length === 0) return tokens;
  const out = [...tokens];
  for (let at = runIndex(out.map((w) => w.toLowerCase()), needle); at >= 0; at = runIndex(out.map((w) => w.toLowerCase()), needle)) {
    out.splice(at, needle.length);
  }
  return out;
}

/** The change pairs of learner text → reference that no explained note covers, each shrunk by the notes that explain part of it. */
export function findMissingFeedback(learnerText: string, reference: string, notes: readonly FeedbackNote[]): ChangePair[] {
  const diff = wordDiff(withoutFinalStops(learnerText), withoutFinalStops(reference), false);
  if (diff.kind !== 'diff') return [];
  const explained = notes.filter((n) => (n.explanation ?? '').trim() !== '');
  const missing: ChangePair[] = [];
  for (const pair of changePairs(diff.userTokens, diff.correctTokens)) {
    if (explained.some((n) => covers(n, pair))) continue;
    let original = words(pair.original);
    let fixed = words(pair.fixed);
    for (const note of explained) {
      const noteOriginal = folded(note.original);
      const noteFixed = folded(note.fixed);
      const lower = (list: string[]) => list.map((w) => w.toLowerCase());
      if (runIndex(lower(original), noteOriginal) < 0 || runIndex(lower(fixed), noteFixed) < 0) continue;
      original = withoutOccurrences(original, noteOriginal);
      fixed = withoutOccurrences(fixed, noteFixed);
    }
    if (original.length > 0 || fixed.length > 0) missing.push({ original: original.join(' '), fixed: fixed.join(' ') });
  }
  return missing;
}

/** No result, or a correct answer to anything but a fix, leaves nothing to explain. */
export function missingFeedbackFor(result: AnsweredExercise | null, notes: readonly FeedbackNote[]): ChangePair[] {
  if (!result || (result.isCorrect && result.type !== 'fix')) return [];
  return findMissingFeedback(feedbackLearnerText(result), result.correctAnswer, notes);
}
