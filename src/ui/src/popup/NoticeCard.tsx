import { t } from '../i18n';
import type { Notice } from './card';
import { CardHeader } from './CardHeader';

// A notice in the popup where the desktop shows no notifications; it closes by itself, as a notification would.
export function NoticeCard({ notice, onClose }: { notice: Notice; onClose: () => void }) {
  return <MessageCard title={notice.title} text={notice.text} onClose={onClose} />;
}

// In place of a result the card cannot draw: never an earlier card shown as if it were this one.
export function UnavailableCard({ onClose }: { onClose: () => void }) {
  return <MessageCard title="" text={t('fallbacks.cardUnavailable')} onClose={onClose} />;
}

function MessageCard({ title, text, onClose }: { title: string; text: string; onClose: () => void }) {
  return (
    <article class="popup-card popup-notice" role="status" aria-label={title || text}>
      <CardHeader onClose={onClose}>{title !== '' && <span class="popup-title">{title}</span>}</CardHeader>
      <div class="popup-body">
        <p class="popup-notice-text">{text}</p>
      </div>
      <footer class="popup-actions">
        <button type="button" class="popup-button" onClick={onClose}>
          {t('common.close')}
        </button>
      </footer>
    </article>
  );
}
