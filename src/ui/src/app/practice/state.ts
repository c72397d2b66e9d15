// The page's mirror of the core's practice state: its first snapshot on request, then every
// published `state:practice`.
import { signal } from '@preact/signals';
import { mirror } from '../../bridge';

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
  mirror<PracticeState>('practice', (s) => (practiceState.value = s));
}
