// The page's mirror of the core's problem-report dialog.
import { signal } from '@preact/signals';
import { invoke, listen } from '../../bridge';
import { log } from '../../log';

export type ReportFace = 'form' | 'sending' | 'success';
export type ReportError = 'tooLarge' | 'rateLimited' | 'signIn' | 'timeout' | 'failed';

export interface ReportState {
  isOpen: boolean;
  face: ReportFace;
  message: string;
  email: string;
  attachLogs: boolean;
  error: ReportError | null;
  omitted: boolean;
  signedIn: boolean;
}

export const report = signal<ReportState>({
  isOpen: false,
  face: 'form',
  message: '',
  email: '',
  attachLogs: true,
  error: null,
  omitted: false,
  signedIn: false,
});

let followed = false;
export function followReport(): void {
  if (followed) return;
  followed = true;
  listen<ReportState>('state:report', (s) => (report.value = s));
  invoke<ReportState>('report.getState')
    .then((s) => (report.value = s))
    .catch((e) => log('feedback', 'error', `report state not loaded: ${String(e)}`));
}

export function reportCommand(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return invoke(name, args).catch((e) => log('feedback', 'error', `${name} failed: ${String(e)}`));
}
