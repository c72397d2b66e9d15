// "Start at login": the switch in Settings, with the note GNOME needs, and the offer at the end of the first run.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { autostart, followAutostart, setStartAtLogin } from './store';
import './autostart.css';

export function StartAtLoginBlock() {
  const [error, setError] = useState<string | null>(null);
  useEffect(followAutostart, []);
  const s = autostart.value;
  return (
    <div class="block start-at-login">
      <label class="setting-row toggle-row">
        <span class="setting-label">{t('integration.startAtLogin')}</span>
        <span class="switch">
          <input
            type="checkbox"
            role="switch"
            checked={s?.enabled ?? false}
            disabled={!s}
            onChange={async (e) => {
              const failure = await setStartAtLogin(e.currentTarget.checked);
              setError(failure && t('integration.startAtLoginFailed', { error: failure }));
            }}
          />
          <span class="switch-track" />
        </span>
      </label>
      <p class="block-hint">{t('integration.startAtLoginHint')}</p>
      {s?.trayNeedsExtension && <p class="block-hint">{t('integration.trayNeedsExtension')}</p>}
      {error && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

/** The first run's offer, off until the user turns it on; `onboarding` writes it when it finishes. */
export function StartAtLoginOffer({ checked, onChange }: { checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label class="setting-row toggle-row start-at-login-offer">
      <span class="setting-label">{t('integration.onboardingOffer')}</span>
      <span class="switch">
        <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
        <span class="switch-track" />
      </span>
    </label>
  );
}
