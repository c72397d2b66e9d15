// The main window's rules that need no page: view state, sections, profile choices, theme, toggles.

export type SectionId = 'ask' | 'practice' | 'history' | 'settings';
export const sections: readonly { id: SectionId; labelKey: string }[] = [
  { id: 'ask', labelKey: 'nav.chat' },
  { id: 'practice', labelKey: 'nav.practice' },
  { id: 'history', labelKey: 'nav.history' },
  { id: 'settings', labelKey: 'nav.settings' },
];

export function isSection(value: unknown): value is SectionId {
  return typeof value === 'string' && sections.some((s) => s.id === value);
}

/** A `navigate` payload: a section id, or an object with `page` and an optional practice launch. */
export interface Navigation {
  section: SectionId;
  practice: unknown | null;
}

export function parseNavigate(payload: unknown): Navigation | null {
  if (isSection(payload)) return { section: payload, practice: null };
  if (payload && typeof payload === 'object') {
    const o = payload as { page?: unknown; practice?: unknown };
    if (!isSection(o.page)) return null;
    return { section: o.page, practice: o.page === 'practice' && o.practice !== undefined ? o.practice : null };
  }
  return null;
}

export type MainView = 'splash' | 'onboarding' | 'app';

export interface ViewInputs {
  authInitialising: boolean;
  profilesReady: boolean;
  signedIn: boolean;
  syncRunning: boolean;
  profileCount: number;
  onboardingStarted: boolean;
}

export function mainView(s: ViewInputs): MainView {
  if (s.authInitialising || !s.profilesReady) return 'splash';
  // A signed-in first run waits for the first sync, which may bring the profiles from the account.
  if (s.signedIn && s.syncRunning && s.profileCount === 0 && !s.onboardingStarted) return 'splash';
  return s.profileCount === 0 ? 'onboarding' : 'app';
}

export const targetLanguages = ['en', 'ru', 'pt-PT', 'pt-BR', 'es', 'de', 'fr', 'nl'] as const;
export const levels = ['A1', 'A2', 'B1', 'B2', 'C1', 'C2'] as const;
export const defaultLevel = 'B1';

/** The dictionary key naming a target language ("pt-PT" is shown as plain "Portuguese"). */
export function languageNameKey(code: string): string {
  return code === 'pt-PT' ? 'languageNames.pt' : `languageNames.${code}`;
}

export function shortCode(code: string): string {
  if (code === 'pt-PT') return 'PT';
  if (code === 'pt-BR') return 'BR';
  return code.slice(0, 2).toUpperCase();
}

export type ThemePreference = 'light' | 'dark' | 'system';
export type Theme = 'light' | 'dark';

export function parseThemePreference(stored: unknown): ThemePreference {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

export function resolveTheme(preference: ThemePreference, prefersDark: boolean): Theme {
  if (preference === 'system') return prefersDark ? 'dark' : 'light';
  return preference;
}

/**
 * The settings section that is current while the pane scrolls: the last one whose top is at most
 * `threshold` px below the pane's top, or the first when none is. `tops` are relative to the pane.
 */
export function activeSectionIndex(tops: readonly number[], threshold = 80): number {
  let active = 0;
  tops.forEach((top, i) => {
    if (top <= threshold) active = i;
  });
  return active;
}

export type ResultToggle = 'autoPaste' | 'showPopup';

/**
 * The writes, in order, that set one of the two result toggles: at least one stays on, so turning
 * one off while the other is off turns the other on first.
 */
export function toggleWrites(
  changed: ResultToggle,
  value: boolean,
  current: Record<ResultToggle, boolean>,
): [ResultToggle, boolean][] {
  const other: ResultToggle = changed === 'autoPaste' ? 'showPopup' : 'autoPaste';
  if (!value && !current[other]) return [[other, true], [changed, false]];
  return [[changed, value]];
}

/** Target languages not yet in the list, in the offered order. */
export function remainingLanguages(chosen: readonly string[]): string[] {
  return targetLanguages.filter((code) => !chosen.includes(code));
}

/** Which way to the model the AI access choice shows: the account only while signed in and not set aside. */
export type AiRoute = 'account' | 'key' | 'local';
export function aiRoute(signedIn: boolean, preferOwnKey: boolean, provider: string): AiRoute {
  if (signedIn && !preferOwnKey) return 'account';
  return provider === 'local' ? 'local' : 'key';
}

/** A server address as typed, without surrounding spaces or the trailing slash the routes are appended after. */
export function cleanBaseUrl(typed: string): string {
  return typed.trim().replace(/\/+$/, '');
}
