// What the one button of the Updates section says and does in each state.
import type { UpdatesState } from './store';

/** The text of the Settings button for a state, and the command it runs (none while disabled). */
export function updateButton(s: UpdatesState): { key: string; args?: Record<string, string | number>; action: 'updates.check' | 'updates.apply' | null } {
  if (s.status === 'checking') return { key: 'update.checking', action: null };
  if (s.status === 'downloading')
    return s.progressKnown
      ? { key: 'update.downloading', args: { pct: Math.round(s.progress * 100) }, action: null }
      : { key: 'update.downloadingIndeterminate', action: null };
  // A copy that cannot replace itself, or a version that could not start here, is never offered for install.
  if (s.version && s.canInstall && s.failure !== 'cannotStart') return { key: 'update.installVersion', args: { version: s.version }, action: 'updates.apply' };
  return { key: 'update.checkNow', action: 'updates.check' };
}
