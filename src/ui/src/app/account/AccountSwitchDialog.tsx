// Asked when another account signed in on a device that holds changes of the previous account that never
// reached its cloud: remove them and continue, or keep them and sign out (they upload when the previous
// account signs in again). Closing the dialog decides nothing; the sync block asks again.
import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../../bridge';
import { t } from '../../i18n';
import { Dialog } from '../dialog';
import { errorText } from '../stores';
import { authState, signOut, syncState } from './state';
import './account.css';

// The count the learner closed the dialog on; a new question (another count) opens it again.
const dismissedAt = signal<number | null>(null);

export function showAccountSwitch(): void {
  dismissedAt.value = null;
}

export function AccountSwitchDialog() {
  const held = syncState.value.heldForSwitch;
  const user = authState.value.user;
  if (held === null || !user || dismissedAt.value === held) return null;
  return <OpenAccountSwitchDialog held={held} email={user.email} />;
}

function OpenAccountSwitchDialog({ held, email }: { held: number; email: string }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setError(null), [held]);
  const act = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={t('accountSync.switchTitle')}
      onClose={() => (dismissedAt.value = held)}
      actions={
        <>
          <button disabled={busy} data-autofocus onClick={() => act(() => signOut(true))}>
            {t('accountSync.switchKeep')}
          </button>
          <button class="danger" disabled={busy} onClick={() => act(() => invoke('sync.confirmAccountSwitch'))}>
            {t('accountSync.switchDiscard')}
          </button>
        </>
      }
    >
      <p>{t('accountSync.switchBody', { count: held, email })}</p>
      {error && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
