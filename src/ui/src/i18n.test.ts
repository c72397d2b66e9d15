import { describe, expect, it, beforeEach } from 'vitest';
import cases from '../../../tests/core/app/i18n_cases.json';
import {
  dictionariesFrom,
  escapeHtml,
  followLanguageChanges,
  formatMessage,
  language,
  resolveLanguageCode,
  setLanguage,
  t,
  tHtml,
} from './i18n';

beforeEach(() => setLanguage('en'));

describe('shared case table', () => {
  // The core runs the same table, so both formatters give identical texts.
  it.each(cases as { language: string; key: string; args: Record<string, string | number>; expected: string }[])(
    '$language $key $args',
    ({ language: code, key, args, expected }) => {
      setLanguage(code);
      expect(t(key, args)).toBe(expected);
    },
  );
});

describe('lookup', () => {
  it('falls back to English for a key missing from Russian, with English plural rules', () => {
    const dictionaries = dictionariesFrom(
      { a: { only: 'English only {n, plural, one {# item} other {# items}}', both: 'Both' } },
      { a: { both: 'Оба' } },
    );
    setLanguage('ru');
    expect(t('a.both', {}, dictionaries)).toBe('Оба');
    expect(t('a.only', { n: 3 }, dictionaries)).toBe('English only 3 items');
    expect(t('a.missing', {}, dictionaries)).toBe('a.missing');
  });

  it('follows the language signal and the change event', () => {
    let handler: ((payload: unknown) => void) | undefined;
    const unsubscribe = followLanguageChanges((name, h) => {
      expect(name).toBe('interface-language-changed');
      handler = h;
      return () => (handler = undefined);
    });
    expect(t('common.quit')).toBe('Quit');
    handler?.('ru');
    expect(language.value).toBe('ru');
    expect(t('common.quit')).toBe('Выход');
    handler?.(42); // not a code: ignored
    expect(language.value).toBe('ru');
    unsubscribe();
    expect(handler).toBeUndefined();
  });

  it.each([
    ['ru-RU', 'ru'],
    [' RU ', 'ru'],
    ['ru_RU', 'ru'],
    ['pt-BR', 'en'],
    ['', 'en'],
    ['rus', 'en'],
  ])('resolves %j to %s', (code, expected) => {
    expect(resolveLanguageCode(code)).toBe(expected);
  });
});

describe('formatMessage', () => {
  it.each([
    ['Hello {name}', {}],
    ['Hello {name}', { other: 'x' }],
    ['{n, plural, one {# day} other {# days}}', { n: '2' }],
    ['{n, number} left', { n: '1000' }],
    ['Unclosed {name', { name: 'x' }],
  ])('rejects %j with %j', (pattern, args) => {
    expect(() => formatMessage(pattern, 'en', args as Record<string, string | number>)).toThrow();
  });

  it('formats Russian plural forms', () => {
    const pattern = '{n, plural, one {# день} few {# дня} many {# дней} other {# дня}}';
    expect([1, 3, 5, 11, 21, 22].map((n) => formatMessage(pattern, 'ru', { n }))).toEqual([
      '1 день',
      '3 дня',
      '5 дней',
      '11 дней',
      '21 день',
      '22 дня',
    ]);
  });
});

describe('markup', () => {
  it('keeps dictionary markup and escapes arguments', () => {
    expect(tHtml('settings.authModal.checkEmailBody', { email: '<img src=x onerror=alert(1)>@x.example' })).toBe(
      'We sent a sign-in email to <strong>&lt;img src=x onerror=alert(1)&gt;@x.example</strong>.',
    );
    expect(tHtml('onboarding.hero')).toBe('Learn by <em>writing.</em>');
    expect(tHtml('ask.savedCountChat', { count: 2 })).toBe('<strong>2</strong> saved in this chat');
    expect(escapeHtml(`a&b"c'd`)).toBe('a&amp;b&quot;c&#39;d');
  });
});
