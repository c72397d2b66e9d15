// View-side mirrors of the core's state for the main window, and the window's own view state.
import { computed, signal } from '@preact/signals';
import { errorText, fire, invoke, listen, mirror } from '../bridge';
import { log } from '../log';
import { platformFamily, type PlatformFamily } from './accelerator';
import { mainView, parseThemePreference, resolveTheme, type SectionId, type ThemePreference } from './model';
import { showToast } from './toasts';

export { dismissToast, showToast, toasts, type Toast } from './toasts';

export interface Profile {
  id: number;
  langCode: string;
  level: string;
  explanationLang: string;
}

export interface ProfilesState {
  profiles: Profile[];
  ready: boolean;
  activeId: number | null;
  current: Profile | null;
  llmProfile: { langCode: string; level: string; explanationLang: string } | null;
}

export const profilesState = signal<ProfilesState>({
  profiles: [],
  ready: false,
  activeId: null,
  current: null,
  llmProfile: null,
});

let profilesFollowed = false;
/** Mirrors the profiles store: its first snapshot on request, then every published one. */
export function followProfiles(): void {
  if (profilesFollowed) return;
  profilesFollowed = true;
  mirror<ProfilesState>('profiles', (s) => (profilesState.value = s), { channel: 'profile' });
}

// Mirrored from the core by the account state (account/state.ts); initialising until its first answer.
export const auth = signal({ initialising: true, signedIn: false });
export const syncRunning = signal(false);
export const onboardingStarted = signal(false);

export const view = computed(() =>
  mainView({
    authInitialising: auth.value.initialising,
    profilesReady: profilesState.value.ready,
    signedIn: auth.value.signedIn,
    syncRunning: syncRunning.value,
    profileCount: profilesState.value.profiles.length,
    onboardingStarted: onboardingStarted.value,
  }),
);

export const section = signal<SectionId>('ask');
/** The launch description the practice section was opened with, if any. */
export const practiceLaunch = signal<unknown | null>(null);

export async function switchProfile(id: number): Promise<void> {
  // Applies at once: callers that may run during a practice session go through requestProfileSwitch.
  try {
    await invoke('profiles.switchProfile', { id });
  } catch (e) {
    showToast(errorText(e));
  }
}

// Theme ------------------------------------------------------------------------------------------

const themeKey = 'lumetra.theme';
export const themePreference = signal<ThemePreference>('system');
const darkQuery = typeof window !== 'undefined' ? window.matchMedia('(prefers-color-scheme: dark)') : null;

function applyTheme(): void {
  const theme = resolveTheme(themePreference.value, darkQuery?.matches ?? false);
  document.documentElement.dataset.theme = theme;
}

let themeStarted = false;
/** Applies the stored preference and follows the platform's colour scheme while it is "system". */
export function startTheme(): void {
  if (themeStarted) return;
  themeStarted = true;
  applyTheme();
  darkQuery?.addEventListener('change', () => {
    if (themePreference.value === 'system') applyTheme();
  });
  // A theme chosen in another window is followed at once.
  listen<{ key?: unknown; value?: unknown }>('local-storage-changed', (change) => {
    if (change?.key !== themeKey) return;
    themePreference.value = parseThemePreference(typeof change.value === 'string' ? change.value : null);
    applyTheme();
  });
  invoke<string | null>('localStorage.getItem', { key: themeKey })
    .then((stored) => {
      themePreference.value = parseThemePreference(stored);
      applyTheme();
    })
    .catch(() => applyTheme());
}

export async function setThemePreference(preference: ThemePreference): Promise<void> {
  themePreference.value = preference;
  applyTheme();
  try {
    await invoke('localStorage.setItem', { key: themeKey, value: preference });
  } catch (e) {
    log('app', 'warn', `failed to store the theme: ${errorText(e)}`);
  }
}

// Platform family for key caps ------------------------------------------------------------------

export const family = signal<PlatformFamily>(platformFamily(null, navigator.userAgent));
let familyAsked = false;
export function askPlatformFamily(): void {
  if (familyAsked) return;
  familyAsked = true;
  void fire<{ platform: string }>('app.info', {}, {
    then: (info) => (family.value = platformFamily(info.platform, navigator.userAgent)),
  });
}

export { errorText } from '../bridge';
