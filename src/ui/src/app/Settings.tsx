// The Settings section: a side list of the sections and one scrolling pane holding them all.
import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { fire, invoke, logFailure } from '../bridge';
import { language, t } from '../i18n';
import { log } from '../log';
import { StartAtLoginBlock } from './autostart/StartAtLogin';
import { FileProblemsBlock } from './FileProblems';
import { DesktopHotkeys } from './DesktopHotkeys';
import { HotkeyCapture } from './HotkeyCapture';
import { defaultLocalBaseUrl, LocalServerFields, preferOwnKeySetting, providerSetting, usesLocalServer, type LocalDraft } from './LocalServer';
import {
  activeSectionIndex,
  aiRoute,
  cleanBaseUrl,
  type AiRoute,
  languageNameKey,
  remainingLanguages,
  shortCode,
  toggleWrites,
  type ResultToggle,
  type ThemePreference,
} from './model';
import { requestProfileSwitch } from './practice/SessionFrame';
import { ProfileDialog, type DialogMode } from './ProfileDialog';
import { YourData } from './data/YourData';
import { AccountRow, CreditsBlock, FeedbackBlock, LogsBlock, showBulkAdd, SyncBlock, UpdatesBlock } from './slots';
import { auth, errorText, profilesState, setThemePreference, themePreference } from './stores';

const settingsSections = ['account', 'appearance', 'languages', 'correcting', 'data', 'updates', 'logs', 'feedback'] as const;
type SettingsSection = (typeof settingsSections)[number];
const landingOffset = 16;
// Below this width of the section the side list folds away; the pane's headings remain.
const foldWidth = 620;
const savedNoticeMs = 2000;

/** "Saved" for a moment after each success. */
function useSavedNotice(): [boolean, () => void] {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  return [
    shown,
    () => {
      setShown(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setShown(false), savedNoticeMs);
    },
  ];
}

function Block({ title, hint, children }: { title?: string; hint?: string; children: preact.ComponentChildren }) {
  return (
    <div class="block">
      {title && <h3 class="block-title">{title}</h3>}
      {hint && <p class="block-hint">{hint}</p>}
      {children}
    </div>
  );
}

function OwnKeyFields() {
  const [key, setKey] = useState('');
  const [keyError, setKeyError] = useState<string | null>(null);
  const [keySaved, flashKeySaved] = useSavedNotice();
  const [model, setModel] = useState('');
  const [modelSaved, flashModelSaved] = useSavedNotice();

  useEffect(() => {
    invoke<string | null>('get_api_key')
      .then((k) => setKey(k ?? ''))
      .catch((e) => {
        log('settings', 'error', `failed to read API key: ${errorText(e)}`);
        setKeyError(t('errors.keyringUnavailable'));
      });
    void fire<string>('settings.get', { key: 'model' }, { then: (m) => setModel(m ?? '') });
  }, []);

  async function saveKey() {
    setKeyError(null);
    try {
      // Exactly as typed: Settings is where a deliberate key with spaces can be stored.
      await invoke('save_api_key', { key });
      flashKeySaved();
    } catch (e) {
      log('settings', 'error', `failed to save API key: ${errorText(e)}`);
      setKeyError(t('errors.keyringUnavailable'));
    }
  }

  async function saveModel() {
    try {
      await invoke('settings.set', { key: 'provider', value: 'openrouter' });
      await invoke('settings.set', { key: 'model', value: model });
      flashModelSaved();
    } catch {
      // Settings-store errors are not shown here.
    }
  }

  return (
    <div class="own-key">
      <div class="field">
        <label class="field-label" for="settings-api-key">
          {t('settings.apiKey')}
        </label>
        <div class="inline">
          <input id="settings-api-key" type="password" placeholder="sk-…" value={key} autoComplete="off" onInput={(e) => setKey(e.currentTarget.value)} />
          <button disabled={key === ''} onClick={saveKey}>
            {keySaved ? t('common.saved') : t('common.save')}
          </button>
        </div>
        {keyError && (
          <span class="error-text" role="alert">
            {keyError}
          </span>
        )}
      </div>
      <label class="field">
        <span class="field-label">{t('settings.provider')}</span>
        <select value="openrouter">
          <option value="openrouter">OpenRouter</option>
        </select>
      </label>
      <div class="field">
        <label class="field-label" for="settings-model">
          {t('settings.model')}
        </label>
        <div class="inline">
          <input
            id="settings-model"
            type="text"
            placeholder="e.g. google/gemini-2.5-flash-lite"
            value={model}
            autoComplete="off"
            onInput={(e) => setModel(e.currentTarget.value)}
          />
          <button disabled={model === ''} onClick={saveModel}>
            {modelSaved ? t('common.saved') : t('common.save')}
          </button>
        </div>
      </div>
    </div>
  );
}

function LocalFields() {
  const [draft, setDraft] = useState<LocalDraft>({ baseUrl: defaultLocalBaseUrl, model: '' });
  const [addressSaved, flashAddressSaved] = useSavedNotice();
  const [key, setKey] = useState('');
  const [keyError, setKeyError] = useState<string | null>(null);
  const [keySaved, flashKeySaved] = useSavedNotice();
  const [timeout, setTimeoutSeconds] = useState('');
  const [timeoutSaved, flashTimeoutSaved] = useSavedNotice();
  const [timeoutError, setTimeoutError] = useState<string | null>(null);

  useEffect(() => {
    Promise.all([invoke<string>('settings.get', { key: 'localBaseUrl' }), invoke<string>('settings.get', { key: 'localModel' })])
      .then(([baseUrl, model]) => setDraft({ baseUrl: baseUrl ?? defaultLocalBaseUrl, model: model ?? '' }))
      .catch(logFailure('settings.get'));
    void fire<number>('settings.get', { key: 'localTimeoutSeconds' }, { then: (v) => setTimeoutSeconds(String(v)) });
    invoke<string>('localModel.getKey')
      .then((k) => setKey(k ?? ''))
      .catch((e) => setKeyError(errorText(e)));
  }, []);

  async function saveAddress() {
    try {
      await invoke('settings.set', { key: 'localBaseUrl', value: cleanBaseUrl(draft.baseUrl) });
      flashAddressSaved();
    } catch {
      // Settings-store errors are not shown here.
    }
  }

  async function saveKey() {
    setKeyError(null);
    try {
      await invoke('localModel.saveKey', { key: key.trim() });
      flashKeySaved();
    } catch (e) {
      setKeyError(errorText(e));
    }
  }

  async function saveTimeout() {
    setTimeoutError(null);
    try {
      await invoke('settings.set', { key: 'localTimeoutSeconds', value: Number(timeout) });
      flashTimeoutSaved();
    } catch (e) {
      setTimeoutError(errorText(e));
    }
  }

  return (
    <div class="own-key">
      <LocalServerFields
        idPrefix="settings-local"
        draft={draft}
        setDraft={setDraft}
        addressAction={
          <button type="button" disabled={draft.baseUrl.trim() === ''} onClick={saveAddress}>
            {addressSaved ? t('common.saved') : t('common.save')}
          </button>
        }
        onModelChosen={(model) => void fire('settings.set', { key: 'localModel', value: model })}
      />
      <div class="field">
        <label class="field-label" for="settings-local-key">
          {t('localModel.key')}
        </label>
        <div class="inline">
          <input id="settings-local-key" type="password" value={key} autoComplete="off" aria-describedby="settings-local-key-hint" onInput={(e) => setKey(e.currentTarget.value)} />
          <button type="button" onClick={saveKey}>
            {keySaved ? t('common.saved') : t('common.save')}
          </button>
        </div>
        <span class="field-hint" id="settings-local-key-hint">
          {t('localModel.keyHint')}
        </span>
        {keyError && (
          <span class="error-text" role="alert">
            {keyError}
          </span>
        )}
      </div>
      <div class="field">
        <label class="field-label" for="settings-local-timeout">
          {t('localModel.timeout')}
        </label>
        <div class="inline">
          <input
            id="settings-local-timeout"
            class="narrow"
            type="number"
            min={10}
            max={900}
            step={1}
            value={timeout}
            aria-describedby="settings-local-timeout-hint"
            onInput={(e) => setTimeoutSeconds(e.currentTarget.value)}
          />
          <button type="button" disabled={timeout === ''} onClick={saveTimeout}>
            {timeoutSaved ? t('common.saved') : t('common.save')}
          </button>
        </div>
        <span class="field-hint" id="settings-local-timeout-hint">
          {t('localModel.timeoutHint')}
        </span>
        {timeoutError && (
          <span class="error-text" role="alert">
            {timeoutError}
          </span>
        )}
      </div>
    </div>
  );
}

function AiAccess() {
  const signedIn = auth.value.signedIn;
  useEffect(() => {
    void fire<boolean>('settings.get', { key: 'preferOwnKey' }, { then: (v) => (preferOwnKeySetting.value = v === true) });
    void fire<string>('settings.get', { key: 'provider' }, { then: (v) => (providerSetting.value = v ?? 'openrouter') });
  }, []);
  const route = aiRoute(signedIn, preferOwnKeySetting.value, providerSetting.value);
  const choose = async (next: AiRoute) => {
    const preferOwnKey = next !== 'account';
    preferOwnKeySetting.value = preferOwnKey;
    if (next !== 'account') providerSetting.value = next === 'local' ? 'local' : 'openrouter';
    try {
      if (next !== 'account') await invoke('settings.set', { key: 'provider', value: providerSetting.value });
      await invoke('settings.set', { key: 'preferOwnKey', value: preferOwnKey });
    } catch {
      // Settings-store errors are not shown here.
    }
  };

  const row = (value: AiRoute, title: preact.ComponentChildren, desc: string, disabled = false) => (
    <label class={`radio-row${route === value ? ' chosen' : ''}${disabled ? ' disabled' : ''}`}>
      <input
        type="radio"
        name="ai-access"
        checked={route === value}
        disabled={disabled}
        aria-labelledby={`ai-${value}-title`}
        aria-describedby={`ai-${value}-desc`}
        onChange={() => choose(value)}
      />
      <span class="radio-text">
        {title}
        <span class="radio-desc" id={`ai-${value}-desc`}>
          {desc}
        </span>
      </span>
    </label>
  );

  return (
    <Block title={t('settings.aiAccess')} hint={t('settings.aiAccessHint')}>
      <div class="radio-rows" role="radiogroup" aria-label={t('settings.aiAccess')}>
        {/* The name is the title; the description is read as the description. */}
        {row(
          'account',
          <span class="radio-title">
            <span id="ai-account-title">{t('settings.aiAccountTitle')}</span> <span class="badge">{t('settings.recommended')}</span>
          </span>,
          signedIn ? t('settings.aiAccountDescAuthed') : t('settings.aiAccountDescGuest'),
          !signedIn,
        )}
        {row(
          'key',
          <span class="radio-title" id="ai-key-title">
            {t('settings.aiKeyTitle')}
          </span>,
          t('settings.aiKeyDesc'),
        )}
        {row(
          'local',
          <span class="radio-title" id="ai-local-title">
            {t('localModel.title')}
          </span>,
          t('localModel.desc'),
        )}
      </div>
      {route === 'key' && <OwnKeyFields />}
      {route === 'local' && <LocalFields />}
    </Block>
  );
}

function Appearance() {
  const options: ThemePreference[] = ['system', 'light', 'dark'];
  return (
    <div class="segmented" role="group" aria-label={t('settings.sections.appearance')}>
      {options.map((o) => (
        <button key={o} aria-pressed={themePreference.value === o} class={themePreference.value === o ? 'chosen' : ''} onClick={() => setThemePreference(o)}>
          {t(`settings.theme.${o}`)}
        </button>
      ))}
    </div>
  );
}

function Languages() {
  const { profiles, activeId } = profilesState.value;
  const [dialog, setDialog] = useState<DialogMode | null>(null);
  const [listError, setListError] = useState<string | null>(null);

  function choose(id: number) {
    setListError(null);
    requestProfileSwitch(id, (target) => invoke('profiles.switchProfile', { id: target }).catch((e) => setListError(errorText(e))));
  }

  return (
    <>
      <Block>
        <div class="setting-row">
          <div class="setting-text">
            <label class="setting-label" for="settings-ui-language">
              {t('settings.interfaceLanguage')}
            </label>
            <div class="setting-hint">{t('settings.interfaceLanguageHint')}</div>
          </div>
          <div class="setting-control">
            <select
              id="settings-ui-language"
              value={language.value}
              onChange={(e) => {
                const code = e.currentTarget.value;
                invoke('i18n.setLanguage', { code }).catch((err) => log('settings', 'warn', `interface language not set: ${errorText(err)}`));
              }}
            >
              <option value="en">{t('languageNames.en')}</option>
              <option value="ru">{t('languageNames.ru')}</option>
            </select>
          </div>
        </div>
      </Block>
      <Block title={t('settings.languageProfiles')}>
        {profiles.length === 0 ? (
          <p class="muted">{t('settings.noProfiles')}</p>
        ) : (
          <ul class="profile-list">
            {profiles.map((p) => (
              <li key={p.id} class={`profile-row${p.id === activeId ? ' active' : ''}`} data-profile={p.langCode}>
                <button class="profile-row-main" onClick={() => p.id !== activeId && choose(p.id)}>
                  <span class="code-chip">{shortCode(p.langCode)}</span>
                  <span class="profile-row-name">
                    {t(languageNameKey(p.langCode))} · {p.level}
                  </span>
                  {p.id === activeId && <span class="badge">{t('settings.activeBadge')}</span>}
                </button>
                <button class="quiet" onClick={() => setDialog({ mode: 'edit', profile: p })}>
                  {t('settings.edit')}
                </button>
              </li>
            ))}
          </ul>
        )}
        {listError && !dialog && (
          <p class="error-text" role="alert">
            {listError}
          </p>
        )}
        <button
          class="add-profile"
          disabled={remainingLanguages(profiles.map((p) => p.langCode)).length === 0}
          onClick={() => setDialog({ mode: 'add' })}
        >
          + {t('settings.addProfile')}
        </button>
      </Block>
      <Block title={t('settings.bulkImport')} hint={t('settings.bulkImportHint')}>
        <button onClick={showBulkAdd}>{t('bulkAdd.trigger')}</button>
      </Block>
      {dialog && <ProfileDialog target={dialog} close={() => setDialog(null)} />}
    </>
  );
}

function Correcting() {
  // Null until the stored values are read, so a press never works from guessed values.
  const [toggles, setToggles] = useState<Record<ResultToggle, boolean> | null>(null);
  useEffect(() => {
    Promise.all([invoke<boolean>('settings.get', { key: 'autoPaste' }), invoke<boolean>('settings.get', { key: 'showPopup' })])
      .then(([autoPaste, showPopup]) => setToggles({ autoPaste: autoPaste !== false, showPopup: showPopup !== false }))
      .catch(logFailure('settings.get'));
  }, []);

  async function set(changed: ResultToggle, value: boolean) {
    if (!toggles) return;
    let next = toggles;
    for (const [key, v] of toggleWrites(changed, value, toggles)) {
      next = { ...next, [key]: v };
      setToggles(next);
      try {
        await invoke('settings.set', { key, value: v });
      } catch {
        return;
      }
    }
  }

  const toggle = (key: ResultToggle, label: string) => (
    <label class="setting-row toggle-row">
      <span class="setting-label">{label}</span>
      <span class="switch">
        <input type="checkbox" role="switch" checked={toggles?.[key] ?? false} disabled={!toggles} onChange={(e) => set(key, e.currentTarget.checked)} />
        <span class="switch-track" />
      </span>
    </label>
  );

  return (
    <>
      <Block>
        <HotkeyCapture kind="correct" label={t('settings.correctHotkey')} hint={t('settings.correctHotkeyHint')} />
        <HotkeyCapture kind="lookup" label={t('settings.lookupHotkey')} hint={t('settings.lookupHotkeyHint')} />
        <DesktopHotkeys />
      </Block>
      <Block>
        {toggle('autoPaste', t('settings.autoPasteLabel'))}
        {toggle('showPopup', t('settings.showPopupLabel'))}
        {toggles && !toggles.autoPaste && <p class="block-hint">{t('settings.popupCopyHint')}</p>}
      </Block>
    </>
  );
}

function LogsWindowButton() {
  return (
    <Block title={t('settings.logs.windowTitle')} hint={t('settings.logs.windowHint')}>
      <button onClick={() => invoke('app.showLogsWindow').catch((e) => log('settings', 'warn', `logs window not shown: ${errorText(e)}`))}>
        {t('settings.openLogsWindow')}
      </button>
    </Block>
  );
}

function SectionBody({ id }: { id: SettingsSection }) {
  switch (id) {
    case 'account':
      return (
        <>
          <AccountRow />
          {auth.value.signedIn && !usesLocalServer.value && <CreditsBlock />}
          {auth.value.signedIn && <SyncBlock />}
          <AiAccess />
        </>
      );
    case 'appearance':
      return (
        <>
          <Appearance />
          <StartAtLoginBlock />
        </>
      );
    case 'languages':
      return <Languages />;
    case 'correcting':
      return <Correcting />;
    case 'data':
      return <YourData />;
    case 'updates':
      return <UpdatesBlock />;
    case 'logs':
      return (
        <>
          <LogsBlock />
          <LogsWindowButton />
        </>
      );
    case 'feedback':
      return <FeedbackBlock />;
  }
}

/** True while `ref` is narrower than `px` (followed as it resizes). */
function useNarrowBox(ref: RefObject<HTMLElement>, px: number): boolean {
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setNarrow(el.clientWidth < px));
    observer.observe(el);
    setNarrow(el.clientWidth < px);
    return () => observer.disconnect();
  }, [px]);
  return narrow;
}

export function Settings() {
  const root = useRef<HTMLDivElement>(null);
  const pane = useRef<HTMLDivElement>(null);
  const [active, setActive] = useState<SettingsSection>('account');
  // Set by a jump from the side list until the user scrolls: the smooth scroll passes other sections, and a short
  // section near the end can never reach the top, so the chosen one stays highlighted.
  const jumped = useRef(false);
  const narrow = useNarrowBox(root, foldWidth);

  function sectionTops(): number[] {
    const el = pane.current!;
    const paneTop = el.getBoundingClientRect().top;
    return settingsSections.map((id) => {
      const s = el.querySelector<HTMLElement>(`[data-settings-section="${id}"]`);
      return s ? s.getBoundingClientRect().top - paneTop : Number.POSITIVE_INFINITY;
    });
  }

  function onScroll() {
    if (jumped.current) return;
    // The current section is the last one whose heading is in the top third of the pane.
    setActive(settingsSections[activeSectionIndex(sectionTops(), pane.current!.clientHeight / 3)]);
  }

  function jump(id: SettingsSection) {
    const el = pane.current!;
    const top = sectionTops()[settingsSections.indexOf(id)];
    jumped.current = true;
    el.scrollTo({ top: el.scrollTop + top - landingOffset, behavior: 'smooth' });
    setActive(id);
  }
  const userScrolls = () => (jumped.current = false);

  const title = <h1 class="settings-title">{t('settings.title')}</h1>;
  return (
    <div class={`settings${narrow ? ' narrow' : ''}`} ref={root}>
      {!narrow && (
        <aside class="settings-nav">
          {title}
          <ul>
            {settingsSections.map((id) => (
              <li key={id}>
                <button class={active === id ? 'active' : ''} aria-current={active === id ? 'true' : undefined} onClick={() => jump(id)}>
                  {t(`settings.sections.${id}`)}
                </button>
              </li>
            ))}
          </ul>
        </aside>
      )}
      <div
        class="settings-pane"
        ref={pane}
        onScroll={onScroll}
        onWheel={userScrolls}
        onKeyDown={userScrolls}
        onPointerDown={userScrolls}
        onTouchStart={userScrolls}
      >
        {narrow && title}
        <FileProblemsBlock />
        {settingsSections.map((id) => (
          <section key={id} class="settings-section" data-settings-section={id} aria-labelledby={`settings-h-${id}`}>
            <h2 id={`settings-h-${id}`}>{t(`settings.sections.${id}`)}</h2>
            <SectionBody id={id} />
          </section>
        ))}
        <div class="settings-tail" />
      </div>
    </div>
  );
}
