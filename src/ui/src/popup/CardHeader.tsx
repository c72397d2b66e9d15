import type { ComponentChildren } from 'preact';
import { t } from '../i18n';
import { escapeCloses } from './escape';
import { CloseIcon, MarkIcon } from './icons';

// The top line every popup card shares: the mark, the card's title, and on the right the Escape
// hint (where Escape closes it) with a close button.
export function CardHeader({ children, onClose }: { children: ComponentChildren; onClose: () => void }) {
  return (
    <header class="popup-header">
      <MarkIcon />
      <div class="popup-heading">{children}</div>
      {escapeCloses.value && (
        <kbd class="popup-esc" title={t('popup.escTitle')}>
          {t('popup.escHint')}
        </kbd>
      )}
      <button
        type="button"
        class="popup-icon-button popup-x"
        title={t('common.close')}
        aria-label={t('common.close')}
        tabIndex={-1}
        onClick={onClose}
      >
        <CloseIcon />
      </button>
    </header>
  );
}
