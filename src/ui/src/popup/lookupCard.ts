// The look-up card's data, decoded from the `lookup-result` payload, and the account-epoch rule that keeps a
// result of an earlier account session off the screen. Every field is checked: a malformed one becomes an
// empty value and never breaks the card.

export type LookupVariant = { text: string; translation: string };
export type LookupCandidate = { text: string; meaning: string };

export type Lookup = {
  lookupId: string;
  origin: Record<string, unknown> | null;
  accountEpoch: number;
  original: string;
  reply: string;
  translation: string;
  variants: LookupVariant[];
  notes: string | null;
  /** The practice candidates filtered again for this card. */
  candidates: LookupCandidate[];
  /** The answer's fields as they came, for "Discuss in chat". */
  rawVariants: unknown[];
};

export type CandidateState = 'saving' | 'saved' | 'error';

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** A look-up payload, or null when the value is not an object. */
export function lookupFrom(raw: unknown): Lookup | null {
  if (!isObject(raw)) return null;
  const origin = isObject(raw.origin) ? raw.origin : null;
  const epoch = origin && typeof origin.accountEpoch === 'number' ? origin.accountEpoch : 0;
  const variants = Array.isArray(raw.variants) ? raw.variants : [];
  const candidates = Array.isArray(raw.candidates) ? raw.candidates : [];
  return {
    lookupId: text(raw.lookupId),
    origin,
    accountEpoch: epoch,
    original: text(raw.original),
    reply: text(raw.reply),
    translation: text(raw.translation),
    variants: variants.filter(isObject).map((v) => ({ text: text(v.text), translation: text(v.translation) })),
    notes: typeof raw.notes === 'string' ? raw.notes : null,
    candidates: candidates
      .filter(isObject)
      .map((c) => ({ text: text(c.text), meaning: text(c.meaning) }))
      .filter((c) => c.text.trim() !== ''),
    rawVariants: variants,
  };
}

/** The `lookup-discuss` payload: the selection, the answer, and the origin it was made for. */
export function discussPayload(lookup: Lookup): { question: string; result: Json; origin: Json | null } {
  return {
    question: lookup.original,
    result: { reply: lookup.reply, translation: lookup.translation, variants: lookup.rawVariants, notes: lookup.notes },
    origin: lookup.origin,
  };
}

/**
 * The highest account epoch seen so far. A look-up result below it is ignored; an account reset raises it and
 * removes a shown look-up of an earlier session.
 */
export class EpochGate {
  latest = 0;

  /** Whether a result made in `epoch` may be shown (and, if so, remembers it). */
  admit(epoch: number): boolean {
    if (epoch < this.latest) return false;
    this.latest = epoch;
    return true;
  }

  /** After an account reset: whether a look-up shown from `shownEpoch` must now be removed. */
  reset(epoch: number, shownEpoch: number | null): boolean {
    this.latest = Math.max(this.latest, epoch);
    return shownEpoch !== null && shownEpoch < this.latest;
  }
}
