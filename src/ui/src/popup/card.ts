// What the popup shows, decoded from the core's popup state and the `correction-result` event.
// The payloads come over the bridge as JSON, so every field is checked and given a safe default:
// a malformed field must never break the card or reach the page as anything but text.

export type Mistake = { original: string; fixed: string; category: string; explanation: string };

export type Correction = {
  perceived: string;
  corrected: string;
  errors: Mistake[];
  confidence: number | null;
  suggestions: string[];
  /** The stored correction's row id; 0 when it was not stored. */
  correctionId: number;
  original: string;
};

/** A notice the desktop could not show as a notification. */
export type Notice = { title: string; text: string };

export type PopupCard =
  | { type: 'correction'; payload: Correction }
  | { type: 'lookup'; payload: unknown }
  | { type: 'notice'; payload: Notice }
  // A result the card cannot draw: it says so instead of leaving an earlier card in its place.
  | { type: 'unavailable' };

/**
 * The largest payload a card draws (characters of its JSON). The core bounds every answer far below it;
 * past it laying the card out could hold the page for seconds, so the card says it cannot be shown.
 */
export const maxCardPayload = 100_000;

function tooLarge(payload: unknown): boolean {
  try {
    return (JSON.stringify(payload) ?? '').length > maxCardPayload;
  } catch {
    return true;
  }
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function mistakeFrom(raw: unknown): Mistake | null {
  if (!isObject(raw)) return null;
  return {
    original: text(raw.original),
    fixed: text(raw.fixed),
    category: text(raw.category),
    explanation: text(raw.explanation),
  };
}

/** A correction payload, or null when the value is not an object. */
export function correctionFrom(raw: unknown): Correction | null {
  if (!isObject(raw)) return null;
  const errors = Array.isArray(raw.errors)
    ? raw.errors.map(mistakeFrom).filter((m): m is Mistake => m !== null)
    : [];
  // Positions are kept (a non-text entry becomes empty) because the store marks a suggestion by its index.
  const suggestions = Array.isArray(raw.suggestions) ? raw.suggestions.map(text) : [];
  const id = raw.correctionId;
  return {
    perceived: text(raw.perceived),
    corrected: text(raw.corrected),
    errors,
    confidence: typeof raw.confidence === 'number' && Number.isFinite(raw.confidence) ? raw.confidence : null,
    suggestions,
    correctionId: typeof id === 'number' && Number.isInteger(id) && id > 0 ? id : 0,
    original: text(raw.original),
  };
}

/** The suggestions worth a row, each with its position in the payload. */
export function shownSuggestions(correction: Correction): { text: string; index: number }[] {
  return correction.suggestions
    .map((suggestion, index) => ({ text: suggestion, index }))
    .filter((s) => s.text.trim() !== '');
}

/** A card `{type, payload}`; unknown kinds and malformed payloads give null (nothing is shown). */
export function cardFrom(raw: unknown): PopupCard | null {
  if (!isObject(raw)) return null;
  if (raw.type === 'unavailable' || (raw.type !== undefined && tooLarge(raw.payload))) return { type: 'unavailable' };
  if (raw.type === 'notice') {
    if (!isObject(raw.payload)) return null;
    const notice = { title: text(raw.payload.title), text: text(raw.payload.text) };
    return notice.text.trim() === '' ? null : { type: 'notice', payload: notice };
  }
  if (raw.type === 'correction') {
    const payload = correctionFrom(raw.payload);
    return payload ? { type: 'correction', payload } : null;
  }
  if (raw.type === 'lookup') return { type: 'lookup', payload: raw.payload ?? null };
  return null;
}

/** The card of a popup state snapshot `{card: …}`. */
export function cardFromState(state: unknown): PopupCard | null {
  return isObject(state) ? cardFrom(state.card) : null;
}

/** Whether two cards show the same result (a re-published snapshot is not a new result). */
export function sameCard(a: PopupCard | null, b: PopupCard | null): boolean {
  if (a === null || b === null) return a === b;
  return JSON.stringify(a) === JSON.stringify(b);
}

const soundsPrefix = 'How it sounds: ';

/**
 * The paraphrase split for display: a leading "How it sounds: " (exactly that text) is shown apart,
 * lighter, and then the rest is plain body text; otherwise the whole paraphrase is in italics.
 */
export function splitPerceived(perceived: string): { prefix: string | null; rest: string } {
  if (perceived.startsWith(soundsPrefix)) return { prefix: soundsPrefix, rest: perceived.slice(soundsPrefix.length) };
  return { prefix: null, rest: perceived };
}

const knownCategories = ['grammar', 'word-choice', 'style', 'meaning', 'punctuation'] as const;
// Punctuation badges keep the neutral look.
const colouredCategories = new Set<string>(['grammar', 'word-choice', 'style', 'meaning']);

/** The dictionary key of a category's badge text, or null for a category the app does not know. */
export function categoryTextKey(category: string): string | null {
  return (knownCategories as readonly string[]).includes(category) ? `categories.${category}` : null;
}

/** The badge's class names: every badge shares one class, the coloured categories add their own. */
export function categoryBadgeClass(category: string): string {
  return colouredCategories.has(category) ? `popup-badge popup-badge-${category}` : 'popup-badge';
}
