// Interface texts for the pages: the same dictionaries and the same formatting rules as the core,
// so a text reads the same in a notification, the tray and a window.
import { signal } from '@preact/signals';
import { IntlMessageFormat } from 'intl-messageformat';
import en from '../../../i18n/en.json';
import ru from '../../../i18n/ru.json';

export type Language = 'en' | 'ru';
export type MessageArgs = Record<string, string | number>;
type Tree = { [name: string]: string | Tree };
type Element = ReturnType<IntlMessageFormat['getAst']>[number];

export const supportedLanguages: readonly Language[] = ['en', 'ru'];
const fallbackLanguage: Language = 'en';

/** The current interface language; components reading texts re-render when it changes. */
export const language = signal<Language>(fallbackLanguage);

function flatten(tree: Tree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else flatten(value, key, out);
  }
  return out;
}

export type Dictionaries = Record<Language, Map<string, string>>;

export function dictionariesFrom(english: Tree, russian: Tree): Dictionaries {
  return { en: flatten(english), ru: flatten(russian) };
}

const builtIn: Dictionaries = dictionariesFrom(en as Tree, ru as Tree);

/** "en" or "ru" for any code: exact match ignoring case, then the primary subtag, else "en". */
export function resolveLanguageCode(code: string): Language {
  const lowered = code.trim().toLowerCase();
  if ((supportedLanguages as readonly string[]).includes(lowered)) return lowered as Language;
  const primary = lowered.split(/[-_]/, 1)[0];
  if ((supportedLanguages as readonly string[]).includes(primary)) return primary as Language;
  return fallbackLanguage;
}

/** Applies a language without storing it (the core stores the user's choice). */
export function setLanguage(code: string): void {
  language.value = resolveLanguageCode(code);
}

/** Follows `interface-language-changed`; pass the bridge's `listen`. Answers the unsubscribe function. */
export function followLanguageChanges(
  listen: (name: string, handler: (payload: unknown) => void) => () => void,
): () => void {
  return listen('interface-language-changed', (payload) => {
    if (typeof payload === 'string') setLanguage(payload);
  });
}

// Element kinds of the parsed message (the parser's numbering).
const ARGUMENT = 1;
const NUMBER = 2;
const DATE = 3;
const TIME = 4;
const SELECT = 5;
const PLURAL = 6;
const TAG = 8;

const parsed = new Map<string, Element[]>();

function parse(pattern: string, locale: Language): Element[] {
  const cacheKey = `${locale}\u0000${pattern}`;
  let ast = parsed.get(cacheKey);
  if (!ast) {
    ast = new IntlMessageFormat(pattern, locale, undefined, { ignoreTag: true }).getAst();
    parsed.set(cacheKey, ast);
  }
  return ast;
}

function children(element: Element): Element[][] {
  const e = element as { type: number; options?: Record<string, { value: Element[] }>; children?: Element[] };
  if ((e.type === SELECT || e.type === PLURAL) && e.options) return Object.values(e.options).map((o) => o.value);
  if (e.type === TAG && e.children) return [e.children];
  return [];
}

// Every named argument with whether it needs a number, as the core's check does.
function collectArguments(ast: Element[], out = new Map<string, boolean>()): Map<string, boolean> {
  for (const element of ast) {
    const e = element as { type: number; value: string };
    if ([ARGUMENT, NUMBER, DATE, TIME, SELECT, PLURAL].includes(e.type)) {
      const numeric = e.type === NUMBER || e.type === DATE || e.type === TIME || e.type === PLURAL;
      out.set(e.value, (out.get(e.value) ?? false) || numeric);
    }
    for (const list of children(element)) collectArguments(list, out);
  }
  return out;
}

// A plain {name} holding a number is formatted with the locale's digit grouping, as ICU does.
function numbersAsNumbers(ast: Element[], args: MessageArgs): Element[] {
  return ast.map((element) => {
    const e = element as unknown as Record<string, unknown> & { type: number; value: string };
    if (e.type === ARGUMENT && typeof args[e.value] === 'number') {
      return { ...e, type: NUMBER, style: null } as unknown as Element;
    }
    if ((e.type === SELECT || e.type === PLURAL) && e.options) {
      const options = e.options as Record<string, { value: Element[] }>;
      const mapped: Record<string, { value: Element[] }> = {};
      for (const [selector, option] of Object.entries(options)) {
        mapped[selector] = { ...option, value: numbersAsNumbers(option.value, args) };
      }
      return { ...e, options: mapped } as unknown as Element;
    }
    return element;
  });
}

/** Formats one pattern; throws on a syntax error or on arguments the pattern cannot take. */
export function formatMessage(pattern: string, locale: Language, args: MessageArgs = {}): string {
  const ast = parse(pattern, locale);
  for (const [name, numeric] of collectArguments(ast)) {
    if (!Object.prototype.hasOwnProperty.call(args, name)) throw new Error(`missing message argument {${name}}`);
    const value = args[name];
    if (typeof value === 'number') continue;
    if (typeof value !== 'string') throw new Error(`message argument {${name}} must be text or a number`);
    if (numeric) throw new Error(`message argument {${name}} needs a number`);
  }
  const formatted = new IntlMessageFormat(numbersAsNumbers(ast, args), locale, undefined, {
    ignoreTag: true,
  }).format(args);
  return String(formatted);
}

/**
 * The text of a key in the current language with its arguments. A key missing from the current
 * language uses the English text; a key missing from both, or arguments the text cannot take,
 * give the key itself.
 */
export function t(key: string, args: MessageArgs = {}, dictionaries: Dictionaries = builtIn): string {
  // A text without arguments never changes for its language: format it once (long lists repeat their labels).
  const plain = dictionaries === builtIn && Object.keys(args).length === 0;
  const cacheKey = `${language.value}\u0000${key}`;
  if (plain) {
    const cached = plainTexts.get(cacheKey);
    if (cached !== undefined) return cached;
  }
  const text = tryText(key, args, language.value, dictionaries) ?? key;
  if (plain) plainTexts.set(cacheKey, text);
  return text;
}
const plainTexts = new Map<string, string>();

function tryText(key: string, args: MessageArgs, current: Language, dictionaries: Dictionaries): string | undefined {
  const candidates: Language[] = current === fallbackLanguage ? [current] : [current, fallbackLanguage];
  for (const candidate of candidates) {
    const pattern = dictionaries[candidate].get(key);
    if (pattern === undefined) continue;
    try {
      return formatMessage(pattern, candidate, args);
    } catch {
      // Fall through to English, then to the key.
    }
  }
  return undefined;
}

const htmlEscapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => htmlEscapes[c]);
}

/**
 * A text whose dictionary markup (<em>, <strong>) is meant to be inserted as HTML. Only the
 * dictionary's own markup survives: every argument is escaped first.
 */
export function tHtml(key: string, args: MessageArgs = {}, dictionaries: Dictionaries = builtIn): string {
  const escaped: MessageArgs = {};
  for (const [name, value] of Object.entries(args)) escaped[name] = typeof value === 'string' ? escapeHtml(value) : value;
  return t(key, escaped, dictionaries);
}
