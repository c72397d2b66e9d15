// The account row of Settings: loading, signed in (badge, address, Log out) or signed out (Sign in).
// Logging out first uploads what is pending, with its progress; when that fails the row says how many
// changes have not reached the cloud and offers to sign out anyway.
import { useState } from 'preact/hooks';
import { t } from '../../i18n';
import { errorText } from '../stores';
import { authState, showSignIn, signOut, syncState, unsyncedChangesError } from './state';
import './account.css';

type Leaving = { phase: 'idle' } | { phase: 'uploading' } | { phase: 'failed'; pending: number };

export function AccountRow() {
  const state = authState.value;
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [leaving, setLeaving] = useState<Leaving>({ phase: 'idle' });
  if (state.initializing) return <div class="block account-row">{t('common.loading')}</div>;
  if (state.user) {
    const email = state.user.email;
    const logOut = async (force: boolean) => {
      setBusy(true);
      setError(null);
      setLeaving(force ? { phase: 'idle' } : { phase: 'uploading' });
      try {
        await signOut(force);
        setLeaving({ phase: 'idle' });
      } catch (e) {
        if (errorText(e) === unsyncedChangesError) {
          setLeaving({ phase: 'failed', pending: syncState.value.pendingCount });
        } else {
          setLeaving({ phase: 'idle' });
          setError(errorText(e));
        }
      } finally {
        setBusy(false);
      }
    };
    const sync = syncState.value;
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
          <button disabled={busy} onClick={() => logOut(false)}>
            {t('settings.logOut')}
          </button>
        </div>
        {/* The core counts what is pending as the upload starts and the run's uploads as they come back. */}
        {leaving.phase === 'uploading' && sync.pendingCount > 0 && (
          <p class="block-hint" role="status">
            {t('accountSync.signingOut', { done: sync.uploaded, total: Math.max(sync.pendingCount, sync.uploaded) })}
          </p>
        )}
        {leaving.phase === 'failed' && (
          <div class="sync-notice sync-server" role="alert">
            <span>{t('accountSync.signOutFailed', { count: leaving.pending })}</span>
            <button disabled={busy} onClick={() => logOut(true)}>
              {t('accountSync.signOutAnyway')}
            </button>
          </div>
        )}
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
