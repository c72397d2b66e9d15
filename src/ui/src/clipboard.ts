import { invoke } from './bridge';
import { log } from './log';

// Copies text: the app's clipboard first, then the web view's clipboard API, then the copy command.
export async function copyText(text: string): Promise<boolean> {
  try {
    await invoke('clipboard.writeText', { text });
    return true;
  } catch {
    log('clipboard', 'warn', 'native clipboard write failed, using fallback');
  }
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    log('clipboard', 'warn', 'navigator.clipboard fallback failed');
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  if (!ok) log('clipboard', 'error', 'clipboard copy failed on all paths');
  return ok;
}
