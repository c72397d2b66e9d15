// The page's mirror of the core's update store.
import { signal } from '@preact/signals';
import { fire, mirror } from '../../bridge';
import { t } from '../../i18n';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'upToDate' | 'error';
/** Why the last step failed; each has its text under update.errors. */
export type UpdateFailure =
  | 'unreachable'
  | 'badManifest'
  | 'noKey'
  | 'signature'
  | 'otherKey'
  | 'brokenDownload'
  | 'wrongVersion'
  | 'notInstallation'
  | 'refusedEntries'
  | 'cannotReplace'
  | 'cannotStart'
  | 'installFailed';

export interface UpdatesState {
  status: UpdateStatus;
  version: string | null;
  notes: string | null;
  progress: number;
  progressKnown: boolean;
  error: string | null;
  failure: UpdateFailure | null;
  shouldPrompt: boolean;
  currentVersion: string | null;
  /** False for a copy that cannot replace itself (a build tree, a system package). */
  canInstall: boolean;
  /** The package manager updates this copy. */
  packageManaged: boolean;
}

export const updates = signal<UpdatesState>({
  status: 'idle',
  version: null,
  notes: null,
  progress: 0,
  progressKnown: false,
  error: null,
  failure: null,
  shouldPrompt: false,
  currentVersion: null,
  // Until the core says otherwise: no note flashes up, and without a version nothing is offered anyway.
  canInstall: true,
  packageManaged: false,
});

/** The failure in the interface language; the core's own message (details for the log) only when it names none. */
export function updateErrorText(s: UpdatesState): string | null {
  if (s.status !== 'error') return null;
  if (s.failure) return t(`update.errors.${s.failure}`, { version: s.version ?? '', previous: s.currentVersion ?? '' });
  return s.error;
}

let followed = false;
export function followUpdates(): void {
  if (followed) return;
  followed = true;
  mirror<UpdatesState>('updates', (s) => (updates.value = s), { channel: 'updater' });
}

/** Runs an update command; its failures are already in the store's state. */
export function updateAction(name: 'updates.check' | 'updates.apply' | 'updates.dismiss', args: Record<string, unknown> = {}): void {
  void fire(name, args, { channel: 'updater', level: 'error' });
}
