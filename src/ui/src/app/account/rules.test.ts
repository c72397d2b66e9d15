import { describe, expect, it } from 'vitest';
import { countdown, otpPattern, relativeTime, retryAtFor } from './rules';

const now = Date.parse('2026-03-10T12:00:00.000Z');
const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

describe('relativeTime', () => {
  it.each([
    ['no time', null, 'Never'],
    ['unparsable', 'soon', 'Never'],
    ['44 s', ago(44), 'Just now'],
    ['in the future', ago(-30), 'Just now'],
    ['45 s rounds to 1 minute', ago(45), '1m ago'],
    ['90 s: 1.5 minutes rounds to 2', ago(90), '2m ago'],
    ['59 minutes', ago(59 * 60), '59m ago'],
    ['3 hours', ago(3 * 3600), '3h ago'],
    ['30 hours is a day', ago(30 * 3600), 'Yesterday'],
    ['36 hours: 1.5 days rounds to 2', ago(36 * 3600), '2d ago'],
  ])('%s', (_why, iso, text) => {
    expect(relativeTime(iso, now, 'en')).toBe(text);
  });
  it('shows the short date from a week on', () => {
    expect(relativeTime(ago(8 * 86400), now, 'en-GB')).toBe('02/03/2026');
  });
});

describe('resend cooldown', () => {
  it('counts down in whole seconds as minutes:seconds', () => {
    expect(countdown(60000)).toBe('1:00');
    expect(countdown(59001)).toBe('1:00');
    expect(countdown(59000)).toBe('0:59');
    expect(countdown(5000)).toBe('0:05');
    expect(countdown(-10)).toBe('0:00');
  });
  it('applies to the normalised address only', () => {
    const cooldown = { email: 'ana@example.com', until: 123 };
    expect(retryAtFor(' Ana@Example.com ', cooldown)).toBe(123);
    expect(retryAtFor('bob@example.com', cooldown)).toBe(0);
  });
  it('accepts 6 to 10 digits only', () => {
    expect(['12345', '123456', '0123456789', '12345678901', '12345a'].map((c) => otpPattern.test(c))).toEqual([
      false,
      true,
      true,
      false,
      false,
    ]);
  });
});
