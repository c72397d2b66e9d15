// The credit balance of the signed-in account and the way to buy more (the checkout opens outside).
import { useEffect } from 'preact/hooks';
import { fire } from '../../bridge';
import { language, t, tHtml } from '../../i18n';
import { creditsState } from './state';

export function CreditsBlock() {
  useEffect(() => {
    void fire('credits.refresh', { force: false });
  }, []);
  const credits = creditsState.value;
  const balance = credits?.balance;
  return (
    <div class="block">
      <h3 class="block-title">{t('settings.credits')}</h3>
      {credits?.lastError ? (
        <p class="error-text">{t('settings.creditsFetchFailed')}</p>
      ) : balance == null ? (
        <p class="block-hint">{t('common.loading')}</p>
      ) : (
        <p
          class="credits-balance"
          dangerouslySetInnerHTML={{ __html: tHtml('settings.tokensLeft', { count: balance.toLocaleString(language.value) }) }}
        />
      )}
      <button disabled={credits?.checkoutLoading} onClick={() => void fire('credits.openCheckout')}>
        {credits?.checkoutLoading ? t('settings.opening') : t('settings.buyCredits')}
      </button>
    </div>
  );
}
