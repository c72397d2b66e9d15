// The sign-in dialog: the request face (address, countdown) and the code face (link or code).
import { useEffect } from 'preact/hooks';
import { fire } from '../../bridge';
import { t, tHtml } from '../../i18n';
import { Dialog } from '../dialog';
import { countdown } from './rules';
import { authState, callbackErrorText, signInOpen } from './state';
import { useSignIn } from './useSignIn';
import './account.css';

export function SignInDialog() {
  // Mounted only while open, so every opening starts from an empty form from its first paint.
  return signInOpen.value ? <OpenSignInDialog /> : null;
}

function OpenSignInDialog() {
  const form = useSignIn();
  const state = authState.value;

  // Signed in without an error: the dialog has done its job.
  useEffect(() => {
    if (state.isAuthenticated && state.callbackError === null) signInOpen.value = false;
  }, [state.isAuthenticated, state.callbackError]);

  function close() {
    void fire('auth.clearPendingEmail');
    void fire('auth.clearCallbackError');
    signInOpen.value = false;
  }

  const error = callbackErrorText(state.callbackError);
  const title = form.sentTo ? t('settings.authModal.checkEmailTitle') : t('settings.authModal.signInTitle');
  return (
    <Dialog title={title} onClose={close} class="sign-in-dialog">
      {form.sentTo === null ? (
        <form
          class="form"
          onSubmit={(e) => {
            e.preventDefault();
            if (form.canSend) form.send();
          }}
        >
          <p class="block-hint">{t('settings.authModal.signInBody')}</p>
          <label class="field">
            <span class="field-label">{t('common.email')}</span>
            <input type="email" autoComplete="email" value={form.email} onInput={(e) => form.setEmail(e.currentTarget.value)} />
          </label>
          <button class="primary wide" type="submit" disabled={!form.canSend}>
            {form.sending
              ? t('settings.authModal.sending')
              : form.retryInMs > 0
                ? t('settings.authModal.retryIn', { time: countdown(form.retryInMs) })
                : t('settings.authModal.sendLink')}
          </button>
          {error && (
            <p class="error-text" role="alert">
              {error}
            </p>
          )}
          <p class="field-hint">{t('settings.authModal.footnote')}</p>
        </form>
      ) : (
        <CodeFace form={form} error={error} />
      )}
    </Dialog>
  );
}

export function CodeFace({
  form,
  error,
  body = true,
  anotherLabel = t('settings.authModal.sendAnother'),
}: {
  form: ReturnType<typeof useSignIn>;
  error: string | null;
  body?: boolean;
  anotherLabel?: string;
}) {
  return (
    <form
      class="form"
      onSubmit={(e) => {
        e.preventDefault();
        if (form.canVerify) form.verify();
      }}
    >
      {body && (
        <p class="block-hint" dangerouslySetInnerHTML={{ __html: tHtml('settings.authModal.checkEmailBody', { email: form.sentTo ?? '' }) }} />
      )}
      {error && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
      {form.verifyFailed && <p class="error-text">{t('auth.verification-failed')}</p>}
      <h3 class="block-title">{t('settings.authModal.linkTitle')}</h3>
      <p class="block-hint">{t('settings.authModal.linkHint')}</p>
      <div class="divider">
        <span>{t('settings.authModal.or')}</span>
      </div>
      <h3 class="block-title">{t('settings.authModal.codeTitle')}</h3>
      <label class="field">
        <span class="field-label">{t('settings.authModal.otpLabel')}</span>
        <input
          type="text"
          inputMode="numeric"
          autoComplete="one-time-code"
          placeholder={t('settings.authModal.otpPlaceholder')}
          value={form.code}
          onInput={(e) => form.setCode(e.currentTarget.value.trim())}
        />
      </label>
      <button class="primary wide" type="submit" disabled={!form.canVerify}>
        {form.verifying ? t('settings.authModal.verifying') : t('settings.authModal.verifyCode')}
      </button>
      <button class="link" type="button" onClick={form.another}>
        {anotherLabel}
      </button>
    </form>
  );
}
