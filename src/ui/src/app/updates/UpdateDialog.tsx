// The card offering a downloaded update (or the retry after a failure) found by the core's launch check.
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../../i18n';
import { useModal } from './modal';
import { followUpdates, updateAction, updates } from './store';
import './updates.css';

function PromptCard() {
  const card = useRef<HTMLDivElement>(null);
  const s = updates.value;
  const later = () => updateAction('updates.dismiss');
  useModal(card, later);
  const title = t('update.title', { version: s.version ?? '' });
  return (
    <div class="backdrop">
      <div class="dialog update-dialog" role="dialog" aria-modal="true" aria-labelledby="update-dialog-title" ref={card}>
        <h2 id="update-dialog-title">{title}</h2>
        {s.notes && <pre class="update-notes">{s.notes}</pre>}
        {s.status === 'error' && s.error && (
          <p class="error-text" role="alert">
            {s.error}
          </p>
        )}
        <footer class="dialog-actions">
          <span class="spacer" />
          <button onClick={later}>{t('update.later')}</button>
          <button class="primary" onClick={() => updateAction('updates.apply')}>
            {s.status === 'error' ? t('update.retry') : t('update.restartInstall')}
          </button>
        </footer>
      </div>
    </div>
  );
}

export function UpdateDialog() {
  useEffect(() => followUpdates(), []);
  return updates.value.shouldPrompt ? <PromptCard /> : null;
}
