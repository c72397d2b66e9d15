// Under Settings' hotkey rows: how the hotkeys reach Lumetra on this desktop. On X11 the app takes them itself;
// on Wayland the compositor must bind them to `lumetra action …`, with the lines to add where it has a
// configuration file, and a copy button.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { copyText } from '../clipboard';
import { t } from '../i18n';
import './desktop-hotkeys.css';

interface HotkeyMeans {
  means: 'grab' | 'compositor';
  desktop: string;
  commands?: string[];
  lines?: string[];
}

const copiedMs = 2000;

export function DesktopHotkeys() {
  const [means, setMeans] = useState<HotkeyMeans | null>(null);
  const [copied, setCopied] = useState(false);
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

  if (!means) return null;
  if (means.means === 'grab') return <p class="block-hint desktop-hotkeys">{t('desktop.hotkeysGrabbed')}</p>;

  const lines = means.lines?.length ? means.lines : means.commands ?? [];
  const hint = means.lines?.length ? t('desktop.hotkeysConfigLines') : t('desktop.hotkeysBindCommands');
  async function copy() {
    if (await copyText(lines.join('\n') + '\n')) {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), copiedMs);
    }
  }
  return (
    <div class="desktop-hotkeys">
      <p class="block-hint">{hint}</p>
      <pre class="desktop-hotkey-lines" tabIndex={0} aria-label={t('desktop.hotkeyLinesLabel')}>
        {lines.join('\n')}
      </pre>
      <button onClick={copy}>{copied ? t('common.copied') : t('common.copy')}</button>
    </div>
  );
}
