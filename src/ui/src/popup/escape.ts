// Whether Escape closes the popup: the core grabs it while the popup shows, except on desktops that bind the
// keys themselves, where the card offers only its close button and shows no Escape hint.
import { signal } from '@preact/signals';

export const escapeCloses = signal(true);

/** Takes the flag from a popup snapshot; one without it leaves the flag as it is. */
export function followEscape(state: unknown): void {
  const v = (state as { escapeCloses?: unknown } | null)?.escapeCloses;
  if (typeof v === 'boolean') escapeCloses.value = v;
}
