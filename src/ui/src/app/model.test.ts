import { describe, expect, it } from 'vitest';
import {
  activeSectionIndex,
  aiRoute,
  cleanBaseUrl,
  languageNameKey,
  mainView,
  parseNavigate,
  parseThemePreference,
  remainingLanguages,
  resolveTheme,
  shortCode,
  toggleWrites,
  type ViewInputs,
} from './model';

const base: ViewInputs = {
  authInitialising: false,
  profilesReady: true,
  signedIn: false,
  syncRunning: false,
  profileCount: 0,
  onboardingStarted: false,
};

describe('mainView', () => {
  it.each([
    ['profiles not ready', { profilesReady: false, profileCount: 2 }, 'splash'],
    ['auth initialising', { authInitialising: true, profileCount: 1 }, 'splash'],
    ['no profiles', {}, 'onboarding'],
    ['profiles', { profileCount: 1 }, 'app'],
    ['signed in, first sync running', { signedIn: true, syncRunning: true }, 'splash'],
    ['signed in, sync running, onboarding started', { signedIn: true, syncRunning: true, onboardingStarted: true }, 'onboarding'],
    ['signed out, sync flag alone', { syncRunning: true }, 'onboarding'],
    ['signed in, sync running, profiles exist', { signedIn: true, syncRunning: true, profileCount: 1 }, 'app'],
  ] as const)('%s', (_name, patch, view) => {
    expect(mainView({ ...base, ...patch })).toBe(view);
  });
});

describe('parseNavigate', () => {
  it.each([
    ['history', { section: 'history', practice: null }],
    ['nowhere', null],
    [{ page: 'settings' }, { section: 'settings', practice: null }],
    [{ page: 'practice', practice: { mode: 'review' } }, { section: 'practice', practice: { mode: 'review' } }],
    [{ page: 'ask', practice: { mode: 'review' } }, { section: 'ask', practice: null }],
    [{ page: 'elsewhere' }, null],
    [null, null],
    [42, null],
  ])('%j', (payload, expected) => {
    expect(parseNavigate(payload)).toEqual(expected);
  });
});

describe('profile labels', () => {
  it.each([
    ['pt-PT', 'PT', 'languageNames.pt'],
    ['pt-BR', 'BR', 'languageNames.pt-BR'],
    ['en', 'EN', 'languageNames.en'],
    ['de', 'DE', 'languageNames.de'],
  ])('%s', (code, short, key) => {
    expect(shortCode(code)).toBe(short);
    expect(languageNameKey(code)).toBe(key);
  });

  it('offers each target language once, in order', () => {
    expect(remainingLanguages([])).toEqual(['en', 'ru', 'pt-PT', 'pt-BR', 'es', 'de', 'fr', 'nl']);
    expect(remainingLanguages(['ru', 'de'])).toEqual(['en', 'pt-PT', 'pt-BR', 'es', 'fr', 'nl']);
  });
});

describe('theme', () => {
  it.each([
    ['light', false, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['blue', true, 'dark'],
    [null, false, 'light'],
  ])('stored %j, platform dark %s', (stored, prefersDark, theme) => {
    expect(resolveTheme(parseThemePreference(stored), prefersDark)).toBe(theme);
  });
});

describe('activeSectionIndex', () => {
  it.each([
    [[0, 300, 700], 0],
    [[-400, -50, 81, 500], 1],
    [[-400, -50, 80, 500], 2],
    [[120, 500], 0],
    [[-900, -600, -300, 10], 3],
  ])('%j → %i', (tops, index) => {
    expect(activeSectionIndex(tops)).toBe(index);
  });
});

describe('toggleWrites', () => {
  it.each([
    ['showPopup', false, { autoPaste: false, showPopup: true }, [['autoPaste', true], ['showPopup', false]]],
    ['autoPaste', false, { autoPaste: true, showPopup: false }, [['showPopup', true], ['autoPaste', false]]],
    ['autoPaste', false, { autoPaste: true, showPopup: true }, [['autoPaste', false]]],
    ['showPopup', true, { autoPaste: true, showPopup: false }, [['showPopup', true]]],
  ] as const)('%s → %s', (changed, value, current, writes) => {
    expect(toggleWrites(changed, value, current)).toEqual(writes);
  });
});

describe('aiRoute', () => {
  it.each([
    ['signed in, account', true, false, 'openrouter', 'account'],
    ['signed in, account over a stored local server', true, false, 'local', 'account'],
    ['signed in, own key preferred', true, true, 'openrouter', 'key'],
    ['signed in, local preferred', true, true, 'local', 'local'],
    ['signed out: the own key', false, false, 'openrouter', 'key'],
    ['signed out: the local server', false, false, 'local', 'local'],
    ['an unknown provider is the own key', false, true, 'other', 'key'],
  ] as const)('%s', (_name, signedIn, preferOwnKey, provider, route) => {
    expect(aiRoute(signedIn, preferOwnKey, provider)).toBe(route);
  });
});

describe('cleanBaseUrl', () => {
  it.each([
    ['as typed', 'http://127.0.0.1:11434/v1', 'http://127.0.0.1:11434/v1'],
    ['spaces and a trailing slash', '  http://127.0.0.1:8080/v1/ ', 'http://127.0.0.1:8080/v1'],
    ['several slashes', 'http://localhost:1234/v1//', 'http://localhost:1234/v1'],
  ])('%s', (_name, typed, clean) => {
    expect(cleanBaseUrl(typed)).toBe(clean);
  });
});
