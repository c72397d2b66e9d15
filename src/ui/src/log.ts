import { invoke } from './bridge';

export type Level = 'trace' | 'debug' | 'info' | 'warn' | 'error';

// A channel logger line from the page: "[channel] message" in the app's log facility.
export function log(channel: string, level: Level, message: string): void {
  invoke('log.write', { channel, level, message }).catch(() => undefined);
}
