// The page's mirror of the core's practice state: its first snapshot on request, then every
// published `state:practice`.
import { signal } from '@preact/signals';
import { invoke, listen } from '../../bridge';
import { log } from '../../log';
import { errorText } from '../stores';

export interface BulkAddState {
  open: boolean;
  phase: 'input' | 'resolving' | 'done';
  text: string;
  items: string[];
  capped: boolean;
  maxItems: number;
  error: string | null;
  summary: { saved: number; duplicates: number; empty: string[]; failed: string[] } | null;
}

/** The members of the snapshot the page reads; the core documents the whole shape. */
export interface PracticeState {
  bulkAdd: BulkAddState;
  [member: string]: unknown;
}

export const practiceState = signal<PracticeState | null>(null);

let followed = false;
export function followPractice(): void {
  if (followed) return;
  followed = true;
  listen<PracticeState>('state:practice', (s) => (practiceState.value = s));
  invoke<PracticeState>('practice.getState')
    .then((s) => (practiceState.value = s))
    .catch((e) => log('practice', 'error', `failed to load practice state: ${errorText(e)}`));
}
