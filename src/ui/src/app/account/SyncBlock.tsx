// The sync block of Settings: last sync, pending changes, Sync now, the error notice by kind and the
// re-push of everything behind a second press.
import { useEffect, useState } from 'preact/hooks';
import { fire, logFailure } from '../../bridge';
import { language, t } from '../../i18n';
import { relativeTime } from './rules';
import { showAccountSwitch } from './AccountSwitchDialog';
import { signOut, syncState } from './state';
import './account.css';

const confirmWindowMs = 5000;

export function SyncBlock() {
  const state = syncState.value;
  const [confirming, setConfirming] = useState(false);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    void fire('sync.getState');
    const timer = setInterval(() => setNow(Date.now()), 15000);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    if (!confirming) return;
    const timer = setTimeout(() => setConfirming(false), confirmWindowMs);
    return () => clearTimeout(timer);
  }, [confirming]);
  useEffect(() => setNow(Date.now()), [state.lastSyncAt]);

  const runSync = () => fire('sync.runSync');
  const repush = () => {
    if (!confirming) {
      setConfirming(true);
      return;
    }
    setConfirming(false);
    void fire('sync.resetAndResync');
  };
  const error = state.lastError;
  return (
    <div class="block sync-block">
      <h3 class="block-title">{t('settings.sync')}</h3>
      <p class="block-hint">{t('settings.lastSynced', { time: relativeTime(state.lastSyncAt, now, language.value) })}</p>
      {state.pendingCount > 0 && <p class="block-hint">{t('settings.pendingChanges', { count: state.pendingCount })}</p>}
      {state.heldForSwitch !== null && (
        <div class="sync-notice sync-schema" role="status">
          <span>{t('accountSync.heldNotice', { count: state.heldForSwitch })}</span>
          <button onClick={showAccountSwitch}>{t('accountSync.decide')}</button>
        </div>
      )}
      {error && (
        <div class={`sync-notice sync-${error.kind}`} role="status">
          {error.kind === 'auth' && (
            <>
              <span>{t('settings.sessionExpired')}</span>
              {/* The session is over: nothing more can be uploaded, so waiting for an upload is pointless. */}
              <button onClick={() => signOut(true).catch(logFailure('signOut'))}>{t('settings.signInAgain')}</button>
            </>
          )}
          {error.kind === 'network' && <span>{t('settings.offlineSync')}</span>}
          {error.kind === 'schema' && (
            <>
              <span>{t('settings.syncSchemaMismatch')}</span>
              <button disabled={state.isSyncing} onClick={runSync}>
                {t('settings.retrySync')}
              </button>
            </>
          )}
          {error.kind === 'server' && <span>{t('settings.syncFailed', { message: error.message })}</span>}
        </div>
      )}
      <div class="sync-actions">
        <button class="primary" disabled={state.isSyncing} onClick={runSync}>
          {state.isSyncing ? t('settings.syncing') : t('settings.syncNow')}
        </button>
        {error?.kind !== 'schema' && (
          <button disabled={state.isSyncing} onClick={repush}>
            {confirming ? t('settings.tapToConfirm') : t('settings.repushAll')}
          </button>
        )}
      </div>
    </div>
  );
}
