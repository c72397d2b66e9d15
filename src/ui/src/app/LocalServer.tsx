// The fields of "A model on this computer", shared by onboarding and Settings: the server address with what
// it means for privacy, the model chosen from the server's own list, and the Test button's findings.
import { computed, signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../i18n';
import { aiRoute, cleanBaseUrl } from './model';
import { auth, errorText } from './stores';

export const defaultLocalBaseUrl = 'http://127.0.0.1:11434/v1';

// The stored route settings, as Settings last read or wrote them.
export const providerSetting = signal('openrouter');
export const preferOwnKeySetting = signal(false);
/** The local server takes the own key's place: chosen over the account, or signed out. */
export const usesLocalServer = computed(() => aiRoute(auth.value.signedIn, preferOwnKeySetting.value, providerSetting.value) === 'local');

type Privacy = 'this_computer' | 'encrypted' | 'unencrypted' | 'invalid';

interface Check {
  reached: boolean;
  modelLoaded: boolean;
  structuredOutput: boolean;
  jsonMode: boolean;
  durationMs: number;
  problem: string | null;
}

function PrivacyLine({ baseUrl }: { baseUrl: string }) {
  const [privacy, setPrivacy] = useState<Privacy | null>(null);
  useEffect(() => {
    invoke<Privacy>('localModel.privacy', { baseUrl: cleanBaseUrl(baseUrl) })
      .then(setPrivacy)
      .catch(() => setPrivacy(null));
  }, [baseUrl]);
  if (!privacy) return null;
  const text = {
    this_computer: t('localModel.privacyLocal'),
    encrypted: t('localModel.privacyEncrypted'),
    unencrypted: t('localModel.privacyUnencrypted'),
    invalid: t('localModel.errors.invalidAddress'),
  }[privacy];
  return (
    <p class={`privacy privacy-${privacy}`} role="status" data-privacy={privacy}>
      {text}
    </p>
  );
}

function CheckResult({ check }: { check: Check }) {
  const steps: [boolean, string][] = [
    [check.reached, t('localModel.checkReached')],
    [check.modelLoaded, t('localModel.checkModel')],
    [check.structuredOutput, check.jsonMode ? t('localModel.checkJsonMode') : t('localModel.checkStructured')],
  ];
  return (
    <div class="local-check" role="status">
      <ul>
        {steps.map(([ok, label]) => (
          <li key={label} class={ok ? 'passed' : 'failed'}>
            <span class="check-mark" aria-label={ok ? t('localModel.passed') : t('localModel.failed')} role="img">
              {ok ? '✓' : '✗'}
            </span>{' '}
            {label}
          </li>
        ))}
      </ul>
      {check.reached && <p class="muted">{t('localModel.checkTook', { seconds: (check.durationMs / 1000).toFixed(1) })}</p>}
      {check.problem && <p class="error-text">{check.problem}</p>}
    </div>
  );
}

export interface LocalDraft {
  baseUrl: string;
  model: string;
}

/**
 * Address, model list and Test. The parent owns the draft and decides when it is stored; `onModelChosen`
 * runs when a model is picked from the list.
 */
export function LocalServerFields({
  idPrefix,
  draft,
  setDraft,
  addressAction,
  onModelChosen,
}: {
  idPrefix: string;
  draft: LocalDraft;
  setDraft: (d: LocalDraft) => void;
  addressAction?: preact.ComponentChildren;
  onModelChosen?: (model: string) => void;
}) {
  const [models, setModels] = useState<string[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);
  const [check, setCheck] = useState<Check | null>(null);
  const [checkError, setCheckError] = useState<string | null>(null);
  const baseUrl = cleanBaseUrl(draft.baseUrl);

  async function loadModels() {
    setLoading(true);
    setListError(null);
    try {
      const list = await invoke<string[]>('localModel.models', { baseUrl });
      setModels(list);
      if (list.length > 0 && !list.includes(draft.model)) choose(list[0]);
    } catch (e) {
      setModels(null);
      setListError(errorText(e));
    } finally {
      setLoading(false);
    }
  }

  function choose(model: string) {
    setDraft({ ...draft, model });
    onModelChosen?.(model);
  }

  async function test() {
    setTesting(true);
    setCheck(null);
    setCheckError(null);
    try {
      setCheck(await invoke<Check>('localModel.check', { baseUrl, model: draft.model }));
    } catch (e) {
      setCheckError(errorText(e));
    } finally {
      setTesting(false);
    }
  }

  // The stored model stays choosable before the list is loaded.
  const options = models ?? (draft.model ? [draft.model] : []);
  return (
    <div class="local-server">
      <div class="field">
        <label class="field-label" for={`${idPrefix}-address`}>
          {t('localModel.address')}
        </label>
        <div class="inline">
          <input
            id={`${idPrefix}-address`}
            type="text"
            inputMode="url"
            value={draft.baseUrl}
            placeholder={defaultLocalBaseUrl}
            autoComplete="off"
            spellcheck={false}
            aria-describedby={`${idPrefix}-address-hint`}
            onInput={(e) => {
              setDraft({ ...draft, baseUrl: e.currentTarget.value });
              setModels(null);
              setCheck(null);
            }}
          />
          {addressAction}
        </div>
        <span class="field-hint" id={`${idPrefix}-address-hint`}>
          {t('localModel.addressHint')}
        </span>
        <PrivacyLine baseUrl={draft.baseUrl} />
      </div>
      <div class="field">
        <label class="field-label" for={`${idPrefix}-model`}>
          {t('localModel.model')}
        </label>
        <div class="inline">
          <select id={`${idPrefix}-model`} value={draft.model} disabled={options.length === 0} onChange={(e) => choose(e.currentTarget.value)}>
            {options.length === 0 && <option value="">{t('localModel.chooseModel')}</option>}
            {options.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
          <button type="button" disabled={loading || baseUrl === ''} onClick={loadModels}>
            {loading ? t('common.loading') : t('localModel.loadModels')}
          </button>
        </div>
        {options.length === 0 && !listError && <span class="field-hint">{t('localModel.noModelsYet')}</span>}
        {listError && (
          <span class="error-text" role="alert">
            {listError}
          </span>
        )}
      </div>
      <div class="field">
        <div class="inline">
          <button type="button" disabled={testing || baseUrl === '' || draft.model === ''} onClick={test}>
            {testing ? t('localModel.testing') : t('localModel.test')}
          </button>
        </div>
        {check && <CheckResult check={check} />}
        {checkError && (
          <span class="error-text" role="alert">
            {checkError}
          </span>
        )}
      </div>
    </div>
  );
}
