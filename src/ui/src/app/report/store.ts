// The page's mirror of the core's problem-report dialog.
import { signal } from '@preact/signals';
import { fire, mirror } from '../../bridge';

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
  mirror<ReportState>('report', (s) => (report.value = s), { channel: 'feedback' });
}

export function reportCommand(name: string, args: Record<string, unknown> = {}): Promise<void> {
  return fire(name, args, { channel: 'feedback', level: 'error' });
}
