// The card offering a downloaded update (or the retry after a failure) found by the core's launch check.
import { useEffect } from 'preact/hooks';
import { t } from '../../i18n';
import { Dialog } from '../dialog';
import { followUpdates, updateAction, updateErrorText, updates } from './store';
import './updates.css';

function PromptCard() {
  const s = updates.value;
  const error = updateErrorText(s);
  const later = () => updateAction('updates.dismiss');
  // A version that could not start here is not offered again: the card only says what happened.
  const rolledBack = s.status === 'error' && s.failure === 'cannotStart';
  return (
    <Dialog
      title={t('update.title', { version: s.version ?? '' })}
      onClose={later}
      actions={
        <>
          <span class="spacer" />
          {rolledBack ? (
            <button class="primary" data-autofocus onClick={later}>
              {t('common.close')}
            </button>
          ) : (
            <>
              <button data-autofocus onClick={later}>
                {t('update.later')}
              </button>
              <button class="primary" onClick={() => updateAction('updates.apply')}>
                {s.status === 'error' ? t('update.retry') : t('update.restartInstall')}
              </button>
            </>
          )}
        </>
      }
    >
      {s.notes && <pre class="update-notes">{s.notes}</pre>}
      {error && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

export function UpdateDialog() {
  useEffect(() => followUpdates(), []);
  return updates.value.shouldPrompt ? <PromptCard /> : null;
}
