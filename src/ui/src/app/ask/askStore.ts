// The page-side mirror of the core's Ask state, and the page's intents as commands.
import { signal } from '@preact/signals';
import { fire, listen, mirror } from '../../bridge';
import { showToast } from '../stores';
import { askStateFrom, emptyAskState, type AskState, type ChatAction } from './askModel';

export const askState = signal<AskState>(emptyAskState);

let followed = false;
/** Follows state:ask and the page's toasts; safe to call on every mount. */
export function followAsk(): void {
  if (followed) return;
  followed = true;
  mirror('ask', (s) => (askState.value = askStateFrom(s)));
  listen<{ text?: unknown }>('ask-toast', (p) => typeof p?.text === 'string' && showToast(p.text));
}

export const setDraft = (text: string) => fire('ask.setDraft', { text });
/** The draft goes first, so the core sends exactly what is in the composer. */
export async function send(text: string, action?: ChatAction): Promise<void> {
  await setDraft(text);
  await fire('ask.send', action ? { action } : {});
}
export const stop = () => fire('ask.stop');
export const closeChat = () => fire('ask.closeChat');
// A click on an item whose save or removal is still on its way is dropped: a double click would otherwise
// save the item and remove it again.
const togglesInFlight = new Set<string>();
export function toggleSave(messageId: number, item: 'word' | number): Promise<void> {
  const key = `${messageId}:${item}`;
  if (togglesInFlight.has(key)) return Promise.resolve();
  togglesInFlight.add(key);
  return fire('ask.toggleSave', { messageId, item }).finally(() => togglesInFlight.delete(key));
}
export const retryCorrection = (messageId: number) => fire('ask.retryCorrection', { messageId });
