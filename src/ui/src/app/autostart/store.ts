// The page's mirror of the core's "Start at login" entry.
import { signal } from '@preact/signals';
import { invoke, mirror } from '../../bridge';
import { errorText } from '../stores';
import { log } from '../../log';

export interface AutostartState {
  enabled: boolean;
  trayNeedsExtension: boolean;
}

export const autostart = signal<AutostartState | null>(null);

let followed = false;
export function followAutostart(): void {
  if (followed) return;
  followed = true;
  mirror<AutostartState>('autostart', (s) => (autostart.value = s));
}

/** Writes or removes the entry; resolves with the failure's text, or null. */
export async function setStartAtLogin(enabled: boolean): Promise<string | null> {
  try {
    autostart.value = await invoke<AutostartState>('autostart.setEnabled', { enabled });
    return null;
  } catch (e) {
    log('autostart', 'warn', `start at login not changed: ${errorText(e)}`);
    return errorText(e);
  }
}
