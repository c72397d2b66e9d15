// First run: welcome, then the way to the model (account, own key or a model on this computer), then the
// languages.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { language, t, tHtml } from '../i18n';
import { StartAtLoginOffer } from './autostart/StartAtLogin';
import { setStartAtLogin } from './autostart/store';
import { focusHeading } from './focus';
import { CloseIcon, Mark, PenIcon, RepeatIcon, SparkIcon } from './icons';
import { defaultLocalBaseUrl, LocalServerFields, type LocalDraft } from './LocalServer';
import { MenuButton } from './menu';
import { cleanBaseUrl, defaultLevel, languageNameKey, levels, remainingLanguages } from './model';
import { countdown } from './account/rules';
import { authState, callbackErrorText } from './account/state';
import { CodeFace } from './account/SignInDialog';
import { useSignIn } from './account/useSignIn';
import { auth, errorText, onboardingStarted, profilesState, syncRunning } from './stores';

type Step = 'welcome' | 'connect' | 'language';
const steps: Step[] = ['welcome', 'connect', 'language'];
const defaultModel = 'google/gemini-3-flash-preview';

// A text with the dictionary's own markup; arguments are escaped by tHtml.
function Html({ tag: Tag = 'span', html, class: cls }: { tag?: 'span' | 'h1' | 'p'; html: string; class?: string }) {
  return <Tag class={cls} dangerouslySetInnerHTML={{ __html: html }} />;
}

function Welcome({ next }: { next: () => void }) {
  const features = [
    { icon: <PenIcon />, title: 'correctTitle', body: 'correctBody' },
    { icon: <SparkIcon />, title: 'askTitle', body: 'askBody' },
    { icon: <RepeatIcon />, title: 'practiceTitle', body: 'practiceBody' },
  ];
  return (
    <div class="step step-welcome">
      <Mark size={48} />
      <Html tag="h1" class="hero" html={tHtml('onboarding.hero')} />
      <p class="lead">{t('onboarding.heroLead')}</p>
      <div class="feature-cards">
        {features.map((f) => (
          <div class="feature-card" key={f.title}>
            <span class="feature-icon">{f.icon}</span>
            <h3>{t(`onboarding.features.${f.title}`)}</h3>
            <p>{t(`onboarding.features.${f.body}`)}</p>
          </div>
        ))}
      </div>
      <button class="primary wide" onClick={next}>
        {t('onboarding.getStarted')}
      </button>
    </div>
  );
}

function AccountMode({ toKey, toLocal }: { toKey: () => void; toLocal: () => void }) {
  const form = useSignIn();
  const error = callbackErrorText(authState.value.callbackError);
  if (form.sentTo !== null)
    return (
      <div class="step step-connect">
        <Html tag="h1" class="step-title" html={tHtml('onboarding.checkEmailTitle')} />
        <Html tag="p" class="lead" html={tHtml('onboarding.checkEmailBody', { email: form.sentTo })} />
        <CodeFace form={form} error={error} body={false} anotherLabel={t('onboarding.changeEmail')} />
      </div>
    );
  return (
    <div class="step step-connect">
      <Html tag="h1" class="step-title" html={tHtml('onboarding.signInTitle')} />
      <p class="lead">{t('onboarding.signInLead')}</p>
      <form
        class="form"
        onSubmit={(e) => {
          e.preventDefault();
          if (form.canSend) form.send();
        }}
      >
        <label class="field">
          <span class="field-label">{t('common.email')}</span>
          <input type="email" value={form.email} autoComplete="email" onInput={(e) => form.setEmail(e.currentTarget.value)} />
          <span class="field-hint">{t('onboarding.emailHint')}</span>
        </label>
        {error && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
        <button class="primary wide" type="submit" disabled={!form.canSend}>
          {form.sending
            ? t('settings.authModal.sending')
            : form.retryInMs > 0
              ? t('settings.authModal.retryIn', { time: countdown(form.retryInMs) })
              : t('onboarding.sendMagicLink')}
        </button>
      </form>
      <div class="divider">
        <span>{t('onboarding.or')}</span>
      </div>
      <p class="switch-mode">
        {t('onboarding.keyPrompt')}{' '}
        <button class="link" onClick={toKey}>
          {t('onboarding.useOwnKey')}
        </button>
      </p>
      <p class="other-mode">
        {t('localModel.onboardingPrompt')}{' '}
        <button class="link" onClick={toLocal}>
          {t('localModel.onboardingLink')}
        </button>
      </p>
    </div>
  );
}

interface KeyDraft {
  key: string;
  model: string;
}

function KeyMode({ toAccount, next, draft, setDraft }: { toAccount: () => void; next: () => void; draft: KeyDraft; setDraft: (d: KeyDraft) => void }) {
  const { key, model } = draft;
  const setKey = (k: string) => setDraft({ ...draft, key: k });
  const setModel = (m: string) => setDraft({ ...draft, model: m });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(e: Event) {
    e.preventDefault();
    const trimmed = key.trim();
    if (busy || trimmed === '') return;
    setBusy(true);
    setError(null);
    try {
      await invoke('save_api_key', { key: trimmed });
      await invoke('settings.set', { key: 'provider', value: 'openrouter' });
      await invoke('settings.set', { key: 'model', value: model.trim() || defaultModel });
      next();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div class="step step-connect">
      <Html tag="h1" class="step-title" html={tHtml('onboarding.keyTitle')} />
      <p class="lead">{t('onboarding.keyLead')}</p>
      <form class="form" onSubmit={submit}>
        <label class="field">
          <span class="field-label">{t('onboarding.providerLabel')}</span>
          <select value="openrouter">
            <option value="openrouter">OpenRouter</option>
          </select>
        </label>
        <label class="field">
          <span class="field-label">{t('onboarding.apiKeyLabel')}</span>
          <input type="password" value={key} placeholder="sk-…" autoComplete="off" onInput={(e) => setKey(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span class="field-label">{t('onboarding.modelLabel')}</span>
          <input type="text" value={model} placeholder={defaultModel} autoComplete="off" onInput={(e) => setModel(e.currentTarget.value)} />
        </label>
        {error && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
        <button class="primary wide" type="submit" disabled={busy || key.trim() === ''}>
          {busy ? t('onboarding.saving') : t('onboarding.continue')}
        </button>
      </form>
      <p class="switch-mode">
        {t('onboarding.accountPrompt')}{' '}
        <button class="link" onClick={toAccount}>
          {t('onboarding.signInInstead')}
        </button>
      </p>
    </div>
  );
}

function LocalMode({ toAccount, next, draft, setDraft }: { toAccount: () => void; next: () => void; draft: LocalDraft; setDraft: (d: LocalDraft) => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(e: Event) {
    e.preventDefault();
    if (busy || draft.model === '') return;
    setBusy(true);
    setError(null);
    try {
      await invoke('settings.set', { key: 'localBaseUrl', value: cleanBaseUrl(draft.baseUrl) });
      await invoke('settings.set', { key: 'localModel', value: draft.model });
      // Like the own key, the route of a signed-out user: signing in later makes the account the way.
      await invoke('settings.set', { key: 'provider', value: 'local' });
      next();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div class="step step-connect">
      <Html tag="h1" class="step-title" html={tHtml('localModel.onboardingTitle')} />
      <p class="lead">{t('localModel.onboardingLead')}</p>
      <form class="form" onSubmit={submit}>
        <LocalServerFields idPrefix="onboarding-local" draft={draft} setDraft={setDraft} />
        {error && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
        <button class="primary wide" type="submit" disabled={busy || draft.model === ''}>
          {busy ? t('onboarding.saving') : t('onboarding.continue')}
        </button>
      </form>
      <p class="switch-mode">
        {t('onboarding.accountPrompt')}{' '}
        <button class="link" onClick={toAccount}>
          {t('onboarding.signInInstead')}
        </button>
      </p>
    </div>
  );
}

interface Entry {
  langCode: string;
  level: string;
}

function setInterfaceLanguage(code: string): Promise<unknown> {
  return invoke('i18n.setLanguage', { code });
}

function LanguageStep() {
  // The choice applies at once (every window follows); "Start writing" sets it once more.
  const ui = language.value;
  const [entries, setEntries] = useState<Entry[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [startAtLogin, setStartAtLoginOffer] = useState(false);
  const offered = remainingLanguages(entries.map((e) => e.langCode));

  async function start() {
    if (busy || entries.length === 0) return;
    setBusy(true);
    setError(null);
    try {
      await setInterfaceLanguage(ui);
      // Before the profiles: the first one ends the onboarding, and a failure is shown here.
      const failure = startAtLogin ? await setStartAtLogin(true) : null;
      if (failure !== null) {
        setError(t('integration.startAtLoginFailed', { error: failure }));
        setBusy(false);
        return;
      }
      let first: number | null = null;
      for (const entry of entries) {
        const id = await invoke<number>('profiles.addProfile', { langCode: entry.langCode, level: entry.level });
        if (first === null) first = id;
      }
      if (first !== null) await invoke('profiles.switchProfile', { id: first });
      // The first profile ends the onboarding: the view follows the profiles store.
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  }

  return (
    <div class="step step-language">
      <Html tag="h1" class="step-title" html={tHtml('onboarding.languagesTitle')} />
      <p class="lead">{t('onboarding.languagesLead')}</p>
      <div class="form">
        <label class="field">
          <span class="field-label">{t('onboarding.interfaceLanguageLabel')}</span>
          <select
            value={ui}
            onChange={(e) => setInterfaceLanguage(e.currentTarget.value).catch((err) => setError(errorText(err)))}
          >
            <option value="en">{t('languageNames.en')}</option>
            <option value="ru">{t('languageNames.ru')}</option>
          </select>
          <span class="field-hint">{t('onboarding.interfaceLanguageHint')}</span>
        </label>
        <div class="field">
          <span class="field-label">{t('onboarding.yourLanguagesLabel')}</span>
          {entries.length > 0 && (
            <ul class="entry-list">
              {entries.map((entry, i) => (
                <li class="entry" key={entry.langCode} data-lang={entry.langCode}>
                  <span class="entry-name">{t(languageNameKey(entry.langCode))}</span>
                  <select
                    aria-label={`${t('settings.profileModal.level')}: ${t(languageNameKey(entry.langCode))}`}
                    value={entry.level}
                    onChange={(e) => {
                      const level = e.currentTarget.value;
                      setEntries(entries.map((x, j) => (j === i ? { ...x, level } : x)));
                    }}
                  >
                    {levels.map((l) => (
                      <option key={l} value={l}>
                        {l} · {t(`levels.${l}`)}
                      </option>
                    ))}
                  </select>
                  <button
                    class="icon-button"
                    aria-label={`${t('common.remove')} ${t(languageNameKey(entry.langCode))}`}
                    onClick={() => setEntries(entries.filter((_, j) => j !== i))}
                  >
                    <CloseIcon />
                  </button>
                </li>
              ))}
            </ul>
          )}
          {offered.length > 0 && (
            <MenuButton
              class="add-language"
              label={`+ ${entries.length === 0 ? t('onboarding.addFirstLanguage') : t('onboarding.addAnotherLanguage')}`}
              items={offered.map((code) => ({ key: code, label: t(languageNameKey(code)) }))}
              onChoose={(code) => setEntries([...entries, { langCode: code, level: defaultLevel }])}
            />
          )}
        </div>
        <StartAtLoginOffer checked={startAtLogin} onChange={setStartAtLoginOffer} />
        {error && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
        <button class="primary wide" disabled={busy || entries.length === 0} onClick={start}>
          {busy ? t('onboarding.settingUp') : t('onboarding.startWriting')}
        </button>
      </div>
    </div>
  );
}

export function Onboarding() {
  const [step, setStep] = useState<Step>('welcome');
  const [mode, setMode] = useState<'account' | 'key' | 'local'>('account');
  // Going back keeps what was typed.
  const [draft, setDraft] = useState<KeyDraft>({ key: '', model: '' });
  const [localDraft, setLocalDraft] = useState<LocalDraft>({ baseUrl: defaultLocalBaseUrl, model: '' });
  const index = steps.indexOf(step);

  // Signing in on the connect step leads on by itself unless the account brought profiles.
  const signedIn = auth.value.signedIn;
  useEffect(() => {
    if (step === 'connect' && signedIn && !syncRunning.value && profilesState.value.profiles.length === 0) setStep('language');
  }, [step, signedIn, syncRunning.value]);

  // Each step, and each way of connecting, starts with the keyboard on its title.
  const body = useRef<HTMLDivElement>(null);
  const firstStep = useRef(true);
  useLayoutEffect(() => {
    if (firstStep.current) firstStep.current = false;
    else focusHeading(body.current);
  }, [step, mode]);

  return (
    <div class="onboarding" data-step={step}>
      <header class="onboarding-bar">
        {index > 0 ? (
          <button class="link back" onClick={() => setStep(steps[index - 1])}>
            <span aria-hidden="true">← </span>
            {t('common.back')}
          </button>
        ) : (
          <span class="back" />
        )}
        <div
          class="progress"
          role="progressbar"
          aria-label={t('onboarding.progress', { step: index + 1, total: steps.length })}
          aria-valuetext={t('onboarding.progress', { step: index + 1, total: steps.length })}
          aria-valuemin={1}
          aria-valuemax={steps.length}
          aria-valuenow={index + 1}
        >
          {steps.map((s, i) => (
            <span key={s} class={`segment${i <= index ? ' done' : ''}`} />
          ))}
        </div>
        <span class="back" />
      </header>
      <div class="onboarding-body" ref={body}>
        {step === 'welcome' && (
          <Welcome
            next={() => {
              onboardingStarted.value = true;
              setStep('connect');
            }}
          />
        )}
        {step === 'connect' &&
          (mode === 'account' ? (
            <AccountMode toKey={() => setMode('key')} toLocal={() => setMode('local')} />
          ) : mode === 'key' ? (
            <KeyMode toAccount={() => setMode('account')} next={() => setStep('language')} draft={draft} setDraft={setDraft} />
          ) : (
            <LocalMode toAccount={() => setMode('account')} next={() => setStep('language')} draft={localDraft} setDraft={setLocalDraft} />
          ))}
        {step === 'language' && <LanguageStep />}
      </div>
    </div>
  );
}
