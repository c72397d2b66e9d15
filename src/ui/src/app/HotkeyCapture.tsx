// One global hotkey in Settings: shown as key caps, changed by pressing a new combination.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { fire, invoke } from '../bridge';
import { t } from '../i18n';
import { log } from '../log';
import { acceleratorFromPress, sameShortcut } from './accelerator';
import { followHotkeys, hotkeysState, type HotkeyKind, type HotkeysState } from './hotkeys';
import { KeyCaps } from './KeyCaps';
import { errorText, family } from './stores';

export type { HotkeyKind } from './hotkeys';

export const defaultAccelerator: Record<HotkeyKind, string> = {
  correct: 'CommandOrControl+Shift+C',
  lookup: 'CommandOrControl+Shift+E',
};
const savedNoticeMs = 2000;

export function HotkeyCapture({ kind, label, hint }: { kind: HotkeyKind; label: string; hint: string }) {
  const other: HotkeyKind = kind === 'correct' ? 'lookup' : 'correct';
  // The core's state, whoever changed it last.
  const core = hotkeysState.value;
  const current = core?.[kind] ?? defaultAccelerator[kind];
  const inactive = Boolean(core?.inactive[kind]);
  const [pending, setPending] = useState<string | null>(null);
  const [capturing, setCapturing] = useState(false);
  const [saved, setSaved] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>();
  // The button pressed disappears with the view it was in: keep the keyboard where the user is.
  const captureBox = useRef<HTMLSpanElement>(null);
  const captureRow = useRef<HTMLDivElement>(null);
  const changeButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    (capturing ? captureBox.current : changeButton.current)?.focus();
  }, [capturing]);

  useEffect(() => {
    followHotkeys();
    return () => clearTimeout(savedTimer.current);
  }, []);

  // While capturing, every key press on the window belongs to the capture. Attached as soon as the capture view
  // is rendered (a layout effect), so a key pressed right after "Change" is not lost.
  useLayoutEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      const bare = !e.ctrlKey && !e.metaKey && !e.altKey;
      // A bare Tab or Shift+Tab moves the focus as anywhere else (to Cancel and Save): never a hotkey.
      if (bare && e.code === 'Tab') return;
      // Enter and Space on the capture's own buttons press them.
      const onButton = e.target instanceof HTMLButtonElement && captureRow.current?.contains(e.target);
      if (onButton && bare && !e.shiftKey && (e.code === 'Enter' || e.code === 'NumpadEnter' || e.code === 'Space')) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.code === 'Escape') {
        cancel();
        return;
      }
      if (bare && !e.shiftKey && (e.code === 'Enter' || e.code === 'NumpadEnter')) {
        void saveRef.current();
        return;
      }
      const accelerator = acceleratorFromPress(e);
      if (accelerator === null) return;
      setPending(accelerator);
      setConflict(false);
      setError(null);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [capturing]);

  // However a capture ends (Save, Cancel, leaving Settings, the window hidden or closed) the hotkey is taken
  // again; when it already is, the core does nothing.
  useEffect(() => {
    if (!capturing) return;
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') cancel();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      invoke('hotkeys.resume', { kind }).catch((e) => log('settings', 'warn', `hotkey not restored: ${errorText(e)}`));
    };
  }, [capturing]);

  function flashSaved() {
    setSaved(true);
    clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), savedNoticeMs);
  }

  function change() {
    // While capturing, the hotkey being edited does nothing in other applications.
    void fire('hotkeys.suspend', { kind });
    refocus.current = true;
    setCapturing(true);
    setPending(null);
    setConflict(false);
    setError(null);
    setSaved(false);
  }

  function cancel() {
    refocus.current = true;
    setCapturing(false);
    setPending(null);
    setConflict(false);
    setError(null);
  }

  // The key listener is attached once per capture: it saves through the latest render's pending combination.
  const saveRef = useRef(save);
  saveRef.current = save;
  async function save() {
    if (pending === null) return;
    if (sameShortcut(hotkeysState.value?.[other] ?? defaultAccelerator[other], pending, family.value)) {
      setConflict(true);
      return;
    }
    try {
      // The core registers the new shortcut before it writes anything, and answers with its new state.
      hotkeysState.value = await invoke<HotkeysState>('hotkeys.set', { kind, accelerator: pending });
    } catch (e) {
      log('settings', 'warn', `hotkey not registered: ${errorText(e)}`);
      setError(errorText(e));
      return;
    }
    setPending(null);
    refocus.current = true;
    setCapturing(false);
    flashSaved();
  }

  async function reset() {
    try {
      hotkeysState.value = await invoke<HotkeysState>('hotkeys.reset', { kind });
    } catch (e) {
      setError(errorText(e));
      return;
    }
    setError(null);
    flashSaved();
  }

  return (
    <div class={`setting-row hotkey-row${capturing ? ' capturing' : ''}`} data-hotkey={kind}>
      <div class="setting-text">
        <div class="setting-label">{label}</div>
        <div class="setting-hint">{hint}</div>
        {inactive && !capturing && (
          <div class="error-text" role="status">
            {t('faults.hotkeyInactive')}
          </div>
        )}
        {conflict && (
          <div class="error-text" role="alert">
            {t('settings.hotkeyConflict')}
          </div>
        )}
        {error && (
          <div class="error-text" role="alert">
            {error}
          </div>
        )}
      </div>
      <div class="setting-control hotkey-control" ref={captureRow}>
        {capturing ? (
          <>
            <span class="capture-box" ref={captureBox} tabIndex={-1} role="status" aria-label={pending ? undefined : t('settings.hotkeyPressCombo')}>
              {pending ? <KeyCaps accelerator={pending} /> : <span class="capture-prompt">{t('settings.hotkeyPressCombo')}</span>}
            </span>
            <button onClick={cancel}>{t('common.cancel')}</button>
            {pending && (
              <button class="primary" onClick={save}>
                {t('common.save')}
              </button>
            )}
          </>
        ) : (
          <>
            {saved && <span class="saved-note">{t('common.saved')}</span>}
            <KeyCaps accelerator={current} />
            <button ref={changeButton} onClick={change} aria-label={`${t('settings.hotkeyChange')}: ${label}`}>
              {t('settings.hotkeyChange')}
            </button>
            {current !== defaultAccelerator[kind] && (
              <button onClick={reset} aria-label={`${t('settings.hotkeyReset')}: ${label}`}>
                {t('settings.hotkeyReset')}
              </button>
            )}
          </>
        )}
      </div>
    </div>
  );
}
