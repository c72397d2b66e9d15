import { describe, expect, it } from 'vitest';
import { reportErrorKey } from './errorText';

describe('report failure texts', () => {
  it.each([
    ['tooLarge', true, 'settings.feedback.errorTooLarge'],
    ['rateLimited', true, 'settings.feedback.errorRateLimited'],
    ['signIn', true, 'settings.feedback.signInToSend'],
    ['timeout', false, 'settings.feedback.errorTimeout'],
    ['failed', true, 'settings.feedback.errorGeneric'],
    ['failed', false, 'settings.feedback.errorOffline'],
  ] as const)('%s (online %s) → %s', (error, online, key) => {
    expect(reportErrorKey(error, online)).toBe(key);
  });
});
