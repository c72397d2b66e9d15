// View-side mirrors of the core's account state: auth, sync and credits.
import { signal } from '@preact/signals';
import { fire, invoke, listen, mirror } from '../../bridge';
import { t } from '../../i18n';
import { auth, syncRunning } from '../stores';

export type AuthErrorKind = 'expired-or-used' | 'invalid' | 'provider-denied' | 'rate-limited' | 'incomplete' | 'exchange-failed';

export interface AuthState {
  initializing: boolean;
  isAuthenticated: boolean;
  user: { id: string; email: string } | null;
  callbackError: AuthErrorKind | null;
  pendingEmail: string | null;
  cooldown: { email: string; until: number };
  openDialog: boolean;
}

export interface SyncState {
  isSyncing: boolean;
  lastSyncAt: string | null;
  pendingCount: number;
  lastError: { kind: 'auth' | 'network' | 'schema' | 'server'; message: string; code: string } | null;
  /** Rows the running (or last) run uploaded. */
  uploaded: number;
  /** Changes of the previous account a switch to the signed-in one would remove; null unless asked. */
  heldForSwitch: number | null;
}

export interface CreditsState {
  balance: number | null;
  loading: boolean;
  checkoutLoading: boolean;
  lastError: string | null;
}

export const authState = signal<AuthState>({
  initializing: true,
  isAuthenticated: false,
  user: null,
  callbackError: null,
  pendingEmail: null,
  cooldown: { email: '', until: 0 },
  openDialog: false,
});
export const syncState = signal<SyncState>({
  isSyncing: false,
  lastSyncAt: null,
  pendingCount: 0,
  lastError: null,
  uploaded: 0,
  heldForSwitch: null,
});
export const creditsState = signal<CreditsState | null>(null);
/** Whether the sign-in dialog is open. */
export const signInOpen = signal(false);

function applyAuth(s: AuthState): void {
  authState.value = s;
  auth.value = { initialising: s.initializing, signedIn: s.isAuthenticated };
  // A callback error asks for the dialog even when the page was not loaded at the time.
  if (s.openDialog) {
    signInOpen.value = true;
    void fire('auth.acknowledgeDialog');
  }
}

function applySync(s: SyncState): void {
  syncState.value = s;
  syncRunning.value = s.isSyncing;
}

let followed = false;
/** Mirrors the core's account state and reports visibility and network changes for the sync. */
export function followAccount(): void {
  if (followed) return;
  followed = true;
  mirror<AuthState>('auth', applyAuth, { failed: () => (auth.value = { initialising: false, signedIn: false }) });
  mirror<SyncState>('sync', applySync);
  listen<CreditsState>('state:credits', (s) => (creditsState.value = s));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') void fire('sync.windowVisible');
  });
  window.addEventListener('online', () => void fire('sync.online'));
}

export function callbackErrorText(kind: AuthErrorKind | null): string | null {
  return kind ? t(`auth.callbackError.${kind}`) : null;
}

/** The core's refusal to sign out while changes have not reached the cloud. */
export const unsyncedChangesError = 'unsynced-changes';

/** Signs out; unless forced, the core first uploads what is pending and refuses when it cannot. */
export function signOut(force = false): Promise<unknown> {
  return invoke('auth.signOut', { force });
}

/** Opens the sign-in dialog (from Settings, or a screen that needs an account). */
export function showSignIn(): void {
  signInOpen.value = true;
}
