// Under Settings' hotkey rows: how the hotkeys reach Lumetra on this desktop. On X11 the app takes them itself;
// where the desktop's shortcut portal took them it passes them on (with the keys the desktop set); elsewhere the
// compositor must bind them to `lumetra action …`, with the lines to add where it has a configuration file and
// a copy button, and on GNOME a button that adds them to GNOME's own keyboard shortcuts.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { copyText } from '../clipboard';
import { t } from '../i18n';
import './desktop-hotkeys.css';

interface HotkeyMeans {
  means: 'grab' | 'portal' | 'compositor';
  desktop: string;
  bound?: boolean;
  triggers?: Record<string, string>;
  portal?: 'absent' | 'refused';
  commands?: string[];
  lines?: string[];
  gnome?: { added: boolean };
}

const copiedMs = 2000;
const actionLabels: Record<string, string> = { correct: 'settings.correctHotkey', lookup: 'settings.lookupHotkey' };

export function DesktopHotkeys() {
  const [means, setMeans] = useState<HotkeyMeans | null>(null);
  const [copied, setCopied] = useState(false);
  const [gnomeError, setGnomeError] = useState('');
  // Adding or removing swaps the button: the new one takes the focus, so the keyboard stays in place.
  const gnomeButton = useRef<HTMLButtonElement>(null);
  const [refocus, setRefocus] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    // The lines follow the hotkeys: read again after every change and whenever Settings comes back into view.
    const load = () =>
      invoke<HotkeyMeans>('desktop.hotkeyMeans')
        .then(setMeans)
        .catch(() => setMeans(null));
    load();
    const stopFollowing = listen('state:hotkeys', load);
    const onVisibility = () => document.visibilityState === 'visible' && load();
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', load);
    return () => {
      stopFollowing();
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', load);
      clearTimeout(timer.current);
    };
  }, []);

  // Before the paint: a key pressed right after the swap reaches the new button.
  useLayoutEffect(() => {
    if (!refocus) return;
    gnomeButton.current?.focus();
    setRefocus(false);
  }, [refocus]);

  if (!means) return null;
  if (means.means === 'grab') return <p class="block-hint desktop-hotkeys">{t('desktop.hotkeysGrabbed')}</p>;
  if (means.means === 'portal') return <PortalHotkeys means={means} />;

  const lines = means.lines?.length ? means.lines : means.commands ?? [];
  const hint = means.lines?.length ? t('desktop.hotkeysConfigLines') : t('desktop.hotkeysBindCommands');
  async function copy() {
    if (await copyText(lines.join('\n') + '\n')) {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), copiedMs);
    }
  }
  async function gnome(command: 'desktop.addGnomeShortcuts' | 'desktop.removeGnomeShortcuts') {
    try {
      setMeans(await invoke<HotkeyMeans>(command));
      setGnomeError('');
      setRefocus(true);
    } catch (e) {
      setGnomeError(String(e));
    }
  }
  return (
    <div class="desktop-hotkeys">
      {means.portal === 'refused' && <p class="block-hint">{t('desktop.hotkeysPortalRefused')}</p>}
      <p class="block-hint">{hint}</p>
      <pre class="desktop-hotkey-lines" tabIndex={0} aria-label={t('desktop.hotkeyLinesLabel')}>
        {lines.join('\n')}
      </pre>
      <button onClick={copy}>{copied ? t('common.copied') : t('common.copy')}</button>
      {means.gnome && (
        <div class="desktop-hotkeys-gnome">
          {means.gnome.added ? (
            <>
              <p class="block-hint">{t('desktop.gnomeAdded')}</p>
              <button ref={gnomeButton} onClick={() => gnome('desktop.removeGnomeShortcuts')}>{t('desktop.gnomeRemove')}</button>
            </>
          ) : (
            <button ref={gnomeButton} onClick={() => gnome('desktop.addGnomeShortcuts')}>{t('desktop.gnomeAdd')}</button>
          )}
          {gnomeError && (
            <p class="desktop-hotkeys-error" role="alert">
              {gnomeError}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

function PortalHotkeys({ means }: { means: HotkeyMeans }) {
  const triggers = Object.entries(means.triggers ?? {}).filter(([action]) => actionLabels[action]);
  return (
    <div class="desktop-hotkeys">
      <p class="block-hint">{means.bound ? t('desktop.hotkeysPortal') : t('desktop.hotkeysPortalPending')}</p>
      {means.bound && triggers.length > 0 && (
        <>
          <p class="block-hint">{t('desktop.hotkeysPortalTriggers')}</p>
          <dl class="desktop-hotkey-triggers">
            {triggers.map(([action, trigger]) => (
              <div key={action}>
                <dt>{t(actionLabels[action])}</dt>
                <dd>{trigger}</dd>
              </div>
            ))}
          </dl>
        </>
      )}
    </div>
  );
}
