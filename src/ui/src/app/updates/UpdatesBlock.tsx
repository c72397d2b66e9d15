// The Updates section of Settings: the running version, the one action button, and the three toggles.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../../bridge';
import { t } from '../../i18n';
import { log } from '../../log';
import { updateButton } from './actionButton';
import { followUpdates, updateAction, updateErrorText, updates } from './store';
import './updates.css';

const toggles = [
  ['autoCheckUpdates', 'settings.autoCheckUpdatesLabel'],
  ['autoDownloadUpdates', 'settings.autoDownloadUpdatesLabel'],
  ['autoApplyUpdates', 'settings.autoApplyUpdatesLabel'],
] as const;
type ToggleKey = (typeof toggles)[number][0];

export function UpdatesBlock() {
  const [values, setValues] = useState<Record<ToggleKey, boolean> | null>(null);
  useEffect(() => {
    followUpdates();
    Promise.all(toggles.map(([key]) => invoke<boolean>('settings.get', { key })))
      .then(([autoCheckUpdates, autoDownloadUpdates, autoApplyUpdates]) => setValues({ autoCheckUpdates, autoDownloadUpdates, autoApplyUpdates }))
      .catch((e) => log('settings', 'warn', `update settings not read: ${String(e)}`));
  }, []);

  function set(key: ToggleKey, value: boolean) {
    setValues((v) => (v ? { ...v, [key]: value } : v));
    invoke('settings.set', { key, value }).catch((e) => log('settings', 'warn', `${key} not saved: ${String(e)}`));
  }

  const s = updates.value;
  const button = updateButton(s);
  // The button waits disabled while it works; the keyboard comes back to it once it can be pressed again.
  const action = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (refocus.current && button.action !== null && action.current) {
      refocus.current = false;
      action.current.focus();
    }
  }, [button.action, button.key]);
  const error = updateErrorText(s);
  return (
    <div class="block updates-block">
      <h3 class="block-title">{t('update.blockTitle')}</h3>
      <p class="block-hint">{t('update.blockHint')}</p>
      <div class="setting-row">
        <span class="setting-label">{t('update.currentVersion', { version: s.currentVersion ?? '…' })}</span>
        {s.packageManaged ? (
          <span>{t('integration.packageManaged')}</span>
        ) : (
          <button
            class="update-action"
            ref={action}
            disabled={button.action === null}
            onClick={() => {
              if (!button.action) return;
              refocus.current = true;
              updateAction(button.action);
            }}
          >
            {t(button.key, button.args)}
          </button>
        )}
      </div>
      {!s.canInstall && (
        <p class="setting-hint update-managed">
          {s.version && s.status !== 'error' && <strong>{t('update.bannerMessage', { version: s.version })} </strong>}
          {!s.packageManaged && t('update.managedCopy')}
        </p>
      )}
      {error && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
      {s.status === 'upToDate' && (
        <p class="update-uptodate" role="status">
          {t('update.upToDate')}
        </p>
      )}
      {toggles
        .filter(([key]) => s.canInstall || key === 'autoCheckUpdates')
        .map(([key, label]) => (
        <label key={key} class="setting-row toggle-row">
          <span class="setting-label">{t(label)}</span>
          <span class="switch">
            <input type="checkbox" role="switch" checked={values?.[key] ?? false} disabled={!values} onChange={(e) => set(key, e.currentTarget.checked)} />
            <span class="switch-track" />
          </span>
        </label>
      ))}
    </div>
  );
}
