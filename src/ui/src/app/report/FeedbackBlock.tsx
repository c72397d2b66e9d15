// The Feedback section of Settings: one button that opens the report dialog.
import { useEffect } from 'preact/hooks';
import { t } from '../../i18n';
import { followReport, reportCommand } from './store';

export function FeedbackBlock() {
  useEffect(() => followReport(), []);
  return (
    <div class="block">
      <p class="block-hint">{t('settings.feedback.sectionHint')}</p>
      <button onClick={() => reportCommand('report.open')}>{t('settings.feedback.reportButton')}</button>
    </div>
  );
}
