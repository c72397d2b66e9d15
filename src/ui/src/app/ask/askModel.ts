// The Ask page's data: the core's state:ask snapshot, decoded defensively, and the rules the page applies to
// it (which items can be saved, the usage-note filter, the saved count, the scroll spacer).

import type { MessageArgs } from '../../i18n';

export type ChatAction = 'ask' | 'translate' | 'check';
export type Operation = ChatAction | 'lookup';
export const chatActions: readonly ChatAction[] = ['ask', 'translate', 'check'];

export type Variant = { formality: string; text: string; translation: string; note: string; perceivedAs: string };
export type Answer = {
  reply: string;
  translation: string;
  learningUnit: { text: string; meaning: string } | null;
  variants: Variant[];
  notes: string;
};
export type CorrectionSave = { state: 'idle' | 'saving' | 'saved' | 'error' };

export type Message =
  | { id: number; role: 'user'; text: string; operation: Operation }
  | { id: number; role: 'error'; key: string; args: MessageArgs; auth: boolean }
  | {
      id: number;
      role: 'assistant';
      question: string;
      operation: Operation;
      answer: Answer;
      savedWord: number | null;
      saved: (number | null)[];
      correctionSave: CorrectionSave | null;
      canSave: boolean;
    };

export type AskState = {
  messages: Message[];
  draft: string;
  profileId: number | null;
  generation: number;
  inFlight: boolean;
  action: ChatAction;
  draftLimit: number;
};

export const emptyAskState: AskState = {
  messages: [],
  draft: '',
  profileId: null,
  generation: 0,
  inFlight: false,
  action: 'ask',
  draftLimit: 500,
};

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const id = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : null);

function operationOf(v: unknown): Operation {
  return v === 'translate' || v === 'check' || v === 'lookup' ? v : 'ask';
}

function answerFrom(raw: unknown): Answer {
  const r = isObject(raw) ? raw : {};
  const unit = isObject(r.learningUnit) ? { text: text(r.learningUnit.text), meaning: text(r.learningUnit.meaning) } : null;
  const variants = Array.isArray(r.variants) ? r.variants : [];
  return {
    reply: text(r.reply),
    translation: text(r.translation),
    learningUnit: unit,
    variants: variants.map((v) => {
      const o = isObject(v) ? v : {};
      return {
        formality: text(o.formality),
        text: text(o.text),
        translation: text(o.translation),
        note: text(o.note),
        perceivedAs: text(o.perceivedAs),
      };
    }),
    notes: text(r.notes),
  };
}

// The arguments of a dictionary text: the strings and numbers of an object, nothing else.
function messageArgs(raw: unknown): MessageArgs {
  const args: MessageArgs = {};
  if (isObject(raw)) for (const [name, value] of Object.entries(raw)) if (typeof value === 'string' || typeof value === 'number') args[name] = value;
  return args;
}

function messageFrom(raw: unknown): Message | null {
  if (!isObject(raw) || typeof raw.id !== 'number') return null;
  if (raw.role === 'user') return { id: raw.id, role: 'user', text: text(raw.text), operation: operationOf(raw.operation) };
  if (raw.role === 'error')
    return { id: raw.id, role: 'error', key: text(raw.key), args: messageArgs(raw.args), auth: raw.auth === true };
  if (raw.role !== 'assistant') return null;
  const answer = answerFrom(raw.result);
  const saved = Array.isArray(raw.saved) ? raw.saved.map(id) : [];
  const state = isObject(raw.correctionSave) ? raw.correctionSave.state : null;
  return {
    id: raw.id,
    role: 'assistant',
    question: text(raw.question),
    operation: operationOf(raw.operation),
    answer,
    savedWord: id(raw.savedWord),
    saved: answer.variants.map((_, i) => saved[i] ?? null),
    correctionSave:
      state === 'idle' || state === 'saving' || state === 'saved' || state === 'error' ? { state } : null,
    canSave: raw.canSave !== false,
  };
}

export function askStateFrom(raw: unknown): AskState {
  if (!isObject(raw)) return emptyAskState;
  const action = raw.action === 'translate' || raw.action === 'check' ? raw.action : 'ask';
  return {
    messages: (Array.isArray(raw.messages) ? raw.messages : []).map(messageFrom).filter((m): m is Message => m !== null),
    draft: text(raw.draft),
    profileId: id(raw.profileId),
    generation: typeof raw.generation === 'number' ? raw.generation : 0,
    inFlight: raw.inFlight === true,
    action,
    draftLimit: typeof raw.draftLimit === 'number' ? raw.draftLimit : 500,
  };
}

/** The word item of an answer: the looked-up selection with its translation, or the learning unit. */
export function wordItem(m: Extract<Message, { role: 'assistant' }>): { text: string; translation: string } | null {
  if (m.operation === 'lookup') return { text: m.question, translation: m.answer.translation };
  if (m.answer.learningUnit) return { text: m.answer.learningUnit.text, translation: m.answer.learningUnit.meaning };
  return null;
}

/** The saved variants and words over all answers of the thread, with their vocabulary-gap ids. */
export function savedIds(messages: readonly Message[]): number[] {
  const ids: number[] = [];
  for (const m of messages) {
    if (m.role !== 'assistant') continue;
    if (m.savedWord !== null) ids.push(m.savedWord);
    for (const s of m.saved) if (s !== null) ids.push(s);
  }
  return ids;
}

/** The draft's length as the limit counts it (UTF-16 code units). */
export function draftTooLong(draft: string, limit: number): boolean {
  return draft.length > limit;
}

function normalised(value: string): string {
  return value
    .normalize('NFKC')
    .toLocaleLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

const praise = /^(?:great question|nice work|well done|excellent question|отличный вопрос|молодец)(?:[.!,:\s-]|$)/i;
const saveTalk =
  /\b(?:tap|click|press|use)\b.{0,30}\b(?:save|look ?up)\b|\blook\s+it\s+up\b|\b(?:save (?:this |the )?(?:word|phrase|answer)|look ?up|practice now)\b|сохран(?:и|ить|ено)|перейди к разбору/i;

/** The usage note worth showing, or null: not a repeat of the reply, no praise, no talk about saving. */
export function shownNote(notes: string, reply: string): string | null {
  const note = notes.trim();
  if (note === '') return null;
  const n = normalised(note);
  const r = normalised(reply);
  if (r !== '' && (n.includes(r) || r.includes(n))) return null;
  if (praise.test(note) || saveTalk.test(note)) return null;
  return note;
}

/** Room left above the latest user message once it has scrolled to the top of the thread. */
export const questionGap = 16;

/** The spacer that lets the latest user message scroll to the top of the thread. */
export function spacerHeight(visibleHeight: number, fromMessageDown: number): number {
  return Math.max(0, visibleHeight - fromMessageDown - questionGap);
}
