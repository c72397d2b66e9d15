// The main window's short messages: each goes away after a while or when closed.
import { signal } from '@preact/signals';

export interface Toast {
  id: number;
  message: string;
  kind: 'error' | 'info';
}

export const toasts = signal<Toast[]>([]);
export const toastLifetimeMs = 4000;
let nextToast = 1;

export function dismissToast(id: number): void {
  toasts.value = toasts.value.filter((t) => t.id !== id);
}

export function showToast(message: string, kind: Toast['kind'] = 'error'): number {
  const id = nextToast++;
  toasts.value = [...toasts.value, { id, message, kind }];
  setTimeout(() => dismissToast(id), toastLifetimeMs);
  return id;
}
