// The word-level comparison of a learner's text with the reference, as the feedback view shows it
// and as the search for unexplained changes reads it.

export interface DiffToken {
  text: string;
  highlighted: boolean;
}

export type WordDiff =
  | { kind: 'diverged'; userText: string; correctText: string }
  | { kind: 'diff'; userTokens: DiffToken[]; correctTokens: DiffToken[] };

/** Below this share of common words the two texts are shown side by side instead of diffed. */
export const divergenceThreshold = 0.3;

export function words(text: string): string[] {
  const trimmed = text.trim();
  return trimmed === '' ? [] : trimmed.split(/\s+/);
}

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/**
 * Learner tokens that are not in the reference are highlighted (extra), reference tokens the learner
 * lacks are highlighted (missing); tokens compare without case.
 */
export function wordDiff(learner: string, reference: string, divergenceCheck: boolean): WordDiff {
  const a = words(learner);
  const b = words(reference);
  // lcs[i][j]: the longest common subsequence of a's first i and b's first j tokens.
  const lcs: number[][] = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      lcs[i][j] = same(a[i - 1], b[j - 1]) ? lcs[i - 1][j - 1] + 1 : Math.max(lcs[i - 1][j], lcs[i][j - 1]);
    }
  }
  if (divergenceCheck && a.length > 0 && b.length > 0 && lcs[a.length][b.length] / Math.max(a.length, b.length) < divergenceThreshold) {
    return { kind: 'diverged', userText: learner, correctText: reference };
  }
  const userTokens: DiffToken[] = [];
  const correctTokens: DiffToken[] = [];
  let i = a.length;
  let j = b.length;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && same(a[i - 1], b[j - 1])) {
      userTokens.push({ text: a[i - 1], highlighted: false });
      correctTokens.push({ text: b[j - 1], highlighted: false });
      i--;
      j--;
    } else if (j > 0 && (i === 0 || lcs[i][j - 1] >= lcs[i - 1][j])) {
      correctTokens.push({ text: b[j - 1], highlighted: true });
      j--;
    } else {
      userTokens.push({ text: a[i - 1], highlighted: true });
      i--;
    }
  }
  return { kind: 'diff', userTokens: userTokens.reverse(), correctTokens: correctTokens.reverse() };
}

/** The text without a trailing run of full stops and the white space after it. */
export function withoutFinalStops(text: string): string {
  return text.replace(/\.+\s*$/, '');
}
