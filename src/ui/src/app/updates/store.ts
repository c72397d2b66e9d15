// The page's mirror of the core's update store.
import { signal } from '@preact/signals';
import { invoke, listen } from '../../bridge';
import { log } from '../../log';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'upToDate' | 'error';

export interface UpdatesState {
  status: UpdateStatus;
  version: string | null;
  notes: string | null;
  progress: number;
  progressKnown: boolean;
  error: string | null;
  shouldPrompt: boolean;
  currentVersion: string | null;
  // The package manager updates this copy: nothing to install from here.
  packageManaged?: boolean;
}

export const updates = signal<UpdatesState>({
  status: 'idle',
  version: null,
  notes: null,
  progress: 0,
  progressKnown: false,
  error: null,
  shouldPrompt: false,
  currentVersion: null,
});

let followed = false;
export function followUpdates(): void {
  if (followed) return;
  followed = true;
  listen<UpdatesState>('state:updates', (s) => (updates.value = s));
  invoke<UpdatesState>('updates.getState')
    .then((s) => (updates.value = s))
    .catch((e) => log('updater', 'error', `update state not loaded: ${String(e)}`));
}

/** Runs an update command; its failures are already in the store's state. */
export function updateAction(name: 'updates.check' | 'updates.apply' | 'updates.dismiss', args: Record<string, unknown> = {}): void {
  invoke(name, args).catch((e) => log('updater', 'error', `${name} failed: ${String(e)}`));
}
