// What the History screen shows, as pure functions over the rows the core hands it.

export type { MistakeCategory as Category } from '../../categories';

export interface CorrectionItem {
  id: number;
  original: string;
  corrected: string;
  perceived: string;
  confidence: number | null;
  createdAt: string;
  /** Where the correction came from: "desktop-correction", "ask-check" or "practice-judge". */
  source: string;
}

export interface CorrectionError {
  original: string;
  fixed: string;
  category: string;
  explanation: string;
}

export interface CategoryCount {
  category: string;
  count: number;
}

export interface GapVariant {
  text?: unknown;
  note?: unknown;
  formality?: unknown;
}

export interface GapItem {
  id: number;
  queryText: string;
  translation: string;
  targetLang: string;
  createdAt: string;
  context: { variants?: unknown; notes?: unknown } | null;
  chatSource: boolean;
  excluded: boolean;
}

export interface HistoryData {
  corrections: CorrectionItem[];
  categories: CategoryCount[];
  gaps: GapItem[];
}

export const emptyHistory: HistoryData = { corrections: [], categories: [], gaps: [] };

/** The first `max` characters (code points, so no surrogate pair is split) and "…" when longer. */
export function clip(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : text;
}

export interface ShownWord {
  text: string;
  changed: boolean;
}

/**
 * The words of both texts with the ones the correction changed marked (a longest common subsequence of the
 * white-space separated words), each side clipped to `max` characters like `clip`.
 */
export function changedWords(original: string, corrected: string, max: number): { original: ShownWord[]; corrected: ShownWord[] } {
  const a = original.split(/\s+/).filter((w) => w !== '');
  const b = corrected.split(/\s+/).filter((w) => w !== '');
  const lcs = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--) lcs[i][j] = a[i] === b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
  const left: ShownWord[] = [];
  const right: ShownWord[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      left.push({ text: a[i++], changed: false });
      right.push({ text: b[j++], changed: false });
    } else if (j < b.length && (i === a.length || lcs[i][j + 1] >= lcs[i + 1][j])) {
      right.push({ text: b[j++], changed: true });
    } else {
      left.push({ text: a[i++], changed: true });
    }
  }
  return { original: clipWords(left, max), corrected: clipWords(right, max) };
}

function clipWords(words: ShownWord[], max: number): ShownWord[] {
  const out: ShownWord[] = [];
  let used = 0;
  for (const w of words) {
    const room = max - used - (out.length > 0 ? 1 : 0);
    const length = Array.from(w.text).length;
    if (length > room) {
      const cut = Array.from(w.text).slice(0, Math.max(room, 0)).join('');
      out.push({ text: `${cut}…`, changed: w.changed });
      return out;
    }
    out.push(w);
    used += length + (out.length > 1 ? 1 : 0);
  }
  return out;
}

/** Each count as a whole percentage of the sum of the listed counts; 0 when the sum is 0. */
export function barPercents(counts: readonly CategoryCount[]): number[] {
  const sum = counts.reduce((total, c) => total + c.count, 0);
  return counts.map((c) => (sum === 0 ? 0 : Math.round((c.count / sum) * 100)));
}

export { categoryStyle } from '../../categories';

/** Distinct categories in the order they first appear. */
export function distinctCategories(errors: readonly CorrectionError[]): string[] {
  return [...new Set(errors.map((e) => e.category))];
}

export function confidencePercent(confidence: number | null): number | null {
  return confidence === null ? null : Math.round(confidence * 100);
}

/** A stored time; the SQLite form without "T" is UTC. */
export function parseStoredTime(stored: string): Date {
  return new Date(stored.includes('T') ? stored : `${stored.replace(' ', 'T')}Z`);
}

export function formatStoredTime(stored: string, locale: string, timeZone?: string): string {
  return new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', timeZone }).format(
    parseStoredTime(stored),
  );
}

export interface ShownVariant {
  text: string;
  note: string | null;
  formality: 'formal' | 'neutral' | 'informal' | null;
}

/** The context's variants that have a text, with their note and a known formality. */
export function gapVariants(gap: GapItem): ShownVariant[] {
  const list = gap.context?.variants;
  if (!Array.isArray(list)) return [];
  const out: ShownVariant[] = [];
  for (const v of list as GapVariant[]) {
    if (!v || typeof v.text !== 'string' || v.text.trim() === '') continue;
    const formality = v.formality === 'formal' || v.formality === 'neutral' || v.formality === 'informal' ? v.formality : null;
    out.push({ text: v.text, note: typeof v.note === 'string' && v.note.trim() !== '' ? v.note : null, formality });
  }
  return out;
}

export function gapNotes(gap: GapItem): string | null {
  const notes = gap.context?.notes;
  return typeof notes === 'string' && notes.trim() !== '' ? notes : null;
}
