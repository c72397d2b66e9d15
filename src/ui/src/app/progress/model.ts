// The progress figures as the core sends them, and the texts and numbers the progress views show.
import type { Language } from '../../i18n';

import type { MistakeCategory } from '../../categories';
export { mistakeCategories, type MistakeCategory } from '../../categories';

export type ProgressRange = 'weeks' | 'all';

export interface WeekFigures {
  start: string; // Monday, YYYY-MM-DD (UTC)
  corrections: number;
  words: number;
  mistakes: number;
  rate: number | null; // mistakes per 100 words; null without words
  byCategory: Record<MistakeCategory, { mistakes: number; rate: number | null }>;
}

export interface ProgressChange {
  category: MistakeCategory | null;
  from: number;
  to: number;
  since: string;
}

export interface HistoryProgress {
  range: ProgressRange;
  categories: MistakeCategory[];
  weeks: WeekFigures[];
  change: ProgressChange | null;
}

export interface PracticeStats {
  reviews: { day: string; reviews: number; correct: number }[];
  states: { new: number; learning: number; reviewing: number; known: number };
  due: { day: string; items: number }[];
}

export const practiceStates = ['new', 'learning', 'reviewing', 'known'] as const;

/** A UTC day (YYYY-MM-DD) as the interface language writes a short date: "Oct 5", "5 окт.". */
export function shortDay(day: string, locale: Language): string {
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', timeZone: 'UTC' }).format(new Date(`${day}T00:00:00Z`));
}

/** The same with the month written out, for a sentence: "October 5", "5 октября". */
export function longDay(day: string, locale: Language): string {
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'long', timeZone: 'UTC' }).format(new Date(`${day}T00:00:00Z`));
}

/** A rate with one decimal in the interface language ("4.1", "4,1"); a dash without one. */
export function rateText(rate: number | null, locale: Language): string {
  if (rate === null) return '–';
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(rate);
}

/** The share of right answers in whole percent, or null for a day without answers. */
export function rightShare(reviews: number, correct: number): number | null {
  return reviews > 0 ? Math.round((correct * 100) / reviews) : null;
}

/** Which sentence says what changed, and with what: null when there is nothing to compare yet. */
export function changeMessage(change: ProgressChange | null): { key: string; category: MistakeCategory | null } | null {
  if (!change) return null;
  if (change.category === null || change.from === change.to) return { key: 'progress.history.changeSteady', category: null };
  return { key: change.to < change.from ? 'progress.history.changeFell' : 'progress.history.changeRose', category: change.category };
}
