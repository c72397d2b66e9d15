// The account row of Settings: loading, signed in (badge, address, Log out) or signed out (Sign in).
import { useState } from 'preact/hooks';
import { invoke } from '../../bridge';
import { t } from '../../i18n';
import { errorText } from '../stores';
import { authState, showSignIn } from './state';
import './account.css';

export function AccountRow() {
  const state = authState.value;
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  if (state.initializing) return <div class="block account-row">{t('common.loading')}</div>;
  if (state.user) {
    const email = state.user.email;
    const logOut = async () => {
      setBusy(true);
      setError(null);
      try {
        await invoke('auth.signOut');
      } catch (e) {
        setError(errorText(e));
      } finally {
        setBusy(false);
      }
    };
    return (
      <div class="block">
        <div class="account-row">
          <span class="account-badge" aria-hidden="true">
            {email ? email[0].toUpperCase() : '?'}
          </span>
          <span class="account-text">
            <span class="account-email">{email}</span>
            <span class="account-meta">{t('settings.signedInMeta')}</span>
          </span>
          <button disabled={busy} onClick={logOut}>
            {t('settings.logOut')}
          </button>
        </div>
        {error && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
      </div>
    );
  }
  return (
    <div class="block">
      <div class="account-row">
        <span class="account-text">
          <span class="account-email">{t('settings.notSignedIn')}</span>
          <span class="account-meta">{t('settings.workingLocally')}</span>
        </span>
        <button class="primary" onClick={showSignIn}>
          {t('settings.signIn')}
        </button>
      </div>
      <p class="block-hint">{t('settings.accountFootnote')}</p>
    </div>
  );
}
