// The problem-report dialog: the signed-out face, the form, and the thank-you face.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { Dialog } from '../dialog';
import { CheckIcon } from '../icons';
import { showSignIn } from '../slots';
import { auth } from '../stores';
import { reportErrorKey } from './errorText';
import { followReport, report, reportCommand } from './store';
import './report.css';

function close() {
  reportCommand('report.close');
}

function OmittedNotice() {
  return report.value.omitted ? <p class="report-omitted">{t('settings.feedback.logsOmitted')}</p> : null;
}

function SignedOut() {
  return (
    <>
      <p class="report-body">{t('settings.feedback.signInBody')}</p>
      <footer class="dialog-actions">
        <span class="spacer" />
        <button
          class="primary"
          onClick={async () => {
            await reportCommand('report.deferUntilSignIn');
            showSignIn();
          }}
        >
          {t('settings.signIn')}
        </button>
      </footer>
    </>
  );
}

function Form() {
  const field = useRef<HTMLTextAreaElement>(null);
  const s = report.value;
  // The draft is the page's while the dialog is open; the core keeps a copy for the next opening. A snapshot
  // published meanwhile carries the copy as it was some keystrokes ago, so it never overwrites the field (the
  // core only clears the draft on success, which shows another face).
  const [message, setMessage] = useState(s.message);
  const [email, setEmail] = useState(s.email);
  const [attach, setAttach] = useState(s.attachLogs);
  const sending = s.face === 'sending';
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [message]);

  const draft = (args: Record<string, unknown>) => reportCommand('report.setDraft', args);
  return (
    <>
      <p class="report-body">{t('settings.feedback.modalBody')}</p>
      <div class="field">
        <label class="field-label" for="report-message">
          {t('settings.feedback.messageLabel')}
        </label>
        <textarea
          id="report-message"
          data-autofocus
          ref={field}
          rows={3}
          placeholder={t('settings.feedback.messagePlaceholder')}
          value={message}
          disabled={sending}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) e.preventDefault();
          }}
          onInput={(e) => {
            setMessage(e.currentTarget.value);
            draft({ message: e.currentTarget.value });
          }}
        />
      </div>
      <div class="field">
        <label class="field-label" for="report-email">
          {t('settings.feedback.emailLabel')}
        </label>
        <input
          id="report-email"
          type="email"
          autoComplete="email"
          placeholder="you@example.com"
          value={email}
          disabled={sending}
          onInput={(e) => {
            setEmail(e.currentTarget.value);
            draft({ email: e.currentTarget.value });
          }}
        />
      </div>
      <label class="setting-row toggle-row report-attach">
        <span class="setting-text">
          <span class="setting-label">{t('settings.feedback.attachLogsLabel')}</span>
          <span class="setting-hint">{t('settings.feedback.attachLogsHint')}</span>
        </span>
        <span class="switch">
          <input
            type="checkbox"
            role="switch"
            checked={attach}
            disabled={sending}
            onChange={(e) => {
              setAttach(e.currentTarget.checked);
              draft({ attachLogs: e.currentTarget.checked });
            }}
          />
          <span class="switch-track" />
        </span>
      </label>
      <OmittedNotice />
      {s.error && (
        <p class="error-text" role="alert">
          {t(reportErrorKey(s.error, navigator.onLine))}
        </p>
      )}
      <footer class="dialog-actions">
        <span class="spacer" />
        <button class="primary" disabled={sending || message.trim() === ''} onClick={() => reportCommand('report.send')}>
          {sending ? t('settings.feedback.sending') : t('settings.feedback.submit')}
        </button>
      </footer>
    </>
  );
}

function Success() {
  // The button that was pressed is gone with the form; the focus moves on to Done.
  const done = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => done.current?.focus(), []);
  return (
    <div class="report-success">
      <span class="report-check" aria-hidden="true">
        <CheckIcon />
      </span>
      <p class="report-body">{t('settings.feedback.successBody')}</p>
      <OmittedNotice />
      <footer class="dialog-actions">
        <span class="spacer" />
        <button class="primary" ref={done} onClick={close}>
          {t('settings.feedback.done')}
        </button>
      </footer>
    </div>
  );
}

function Card() {
  const s = report.value;
  const title = !s.signedIn ? t('settings.feedback.signInToSend') : s.face === 'success' ? t('settings.feedback.successTitle') : t('settings.feedback.modalTitle');
  return (
    <Dialog title={title} onClose={close} class="report-dialog">
      {!s.signedIn ? <SignedOut /> : s.face === 'success' ? <Success /> : <Form />}
    </Dialog>
  );
}

export function ReportDialog() {
  useEffect(() => followReport(), []);
  const signedIn = auth.value.signedIn || report.value.signedIn;
  // A report deferred for sign-in comes back once the user is signed in.
  useEffect(() => {
    if (signedIn) reportCommand('report.takeResume');
  }, [signedIn]);
  return report.value.isOpen ? <Card /> : null;
}
