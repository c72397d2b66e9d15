// The Logs section of Settings: the log text on demand, with Copy and Refresh.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../../bridge';
import { copyText } from '../../clipboard';
import { t } from '../../i18n';
import './report.css';

const copiedMs = 1500;

export function LogsBlock() {
  const [shown, setShown] = useState(false);
  const [text, setText] = useState('');
  const [loading, setLoading] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);

  async function load() {
    setLoading(true);
    try {
      setText(await invoke<string>('read_logs'));
    } catch (e) {
      setText(t('settings.logs.loadFailed', { error: e instanceof Error ? e.message : String(e) }));
    } finally {
      setLoading(false);
    }
  }

  function toggle() {
    if (!shown && text === '') load();
    setShown(!shown);
  }

  async function copy() {
    if (await copyText(text)) {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), copiedMs);
    }
  }

  return (
    <div class="block logs-block">
      <h3 class="block-title">{t('settings.logs.recentTitle')}</h3>
      <p class="block-hint">{t('settings.logs.recentHint')}</p>
      <div class="logs-actions">
        <button aria-expanded={shown} aria-controls={shown ? 'settings-logs-text' : undefined} onClick={toggle}>
          {shown ? t('settings.hide') : t('settings.show')}
        </button>
        {shown && (
          <>
            <button disabled={text === '' || loading} onClick={copy}>
              {copied ? t('common.copied') : t('common.copy')}
            </button>
            <button disabled={loading} onClick={load}>
              {loading ? t('common.loading') : t('common.refresh')}
            </button>
          </>
        )}
      </div>
      {shown && (
        <pre id="settings-logs-text" class="settings-logs" tabIndex={0} aria-label={t('settings.sections.logs')}>
          {text === '' ? (loading ? t('common.loading') : t('settings.noLogs')) : text}
        </pre>
      )}
    </div>
  );
}
