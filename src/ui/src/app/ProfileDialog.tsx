// Adding a language profile, or changing the level of one / removing it.
import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../i18n';
import { Dialog } from './dialog';
import { defaultLevel, languageNameKey, levels, remainingLanguages } from './model';
import { requestProfileSwitch } from './practice/SessionFrame';
import { errorText, profilesState, switchProfile, type Profile } from './stores';

export type DialogMode = { mode: 'add' } | { mode: 'edit'; profile: Profile };

export function ProfileDialog({ target, close }: { target: DialogMode; close: () => void }) {
  const editing = target.mode === 'edit' ? target.profile : null;
  // A language already kept as a profile is not offered again; "en" comes first when it is free.
  const choices = editing ? [editing.langCode] : remainingLanguages(profilesState.value.profiles.map((p) => p.langCode));
  const [langCode, setLangCode] = useState(editing?.langCode ?? choices[0] ?? 'en');
  const [level, setLevel] = useState(editing?.level ?? defaultLevel);
  const [running, setRunning] = useState<'add' | 'save' | 'remove' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const several = profilesState.value.profiles.length > 1;

  async function run(kind: 'add' | 'save' | 'remove', action: () => Promise<void>) {
    if (running) return;
    setRunning(kind);
    setError(null);
    try {
      await action();
      close();
    } catch (e) {
      setError(errorText(e));
      setRunning(null);
    }
  }

  const add = () =>
    run('add', async () => {
      const id = await invoke<number>('profiles.addProfile', { langCode, level });
      requestProfileSwitch(id, switchProfile);
    });
  const save = () => run('save', () => invoke('profiles.editProfile', { id: editing!.id, level }).then(() => undefined));
  const remove = () => run('remove', () => invoke('profiles.removeProfile', { id: editing!.id }).then(() => undefined));

  const title = editing ? t('settings.profileModal.editTitle') : t('settings.profileModal.addTitle');
  const actions = (
    <>
      {editing && several && (
        <button class="danger" disabled={running === 'remove'} onClick={remove}>
          {running === 'remove' ? t('settings.profileModal.removing') : t('common.remove')}
        </button>
      )}
      <span class="spacer" />
      {editing ? (
        <button class="primary" onClick={save}>
          {t('settings.profileModal.saveChanges')}
        </button>
      ) : (
        <button class="primary" onClick={add}>
          {running === 'add' ? t('settings.profileModal.adding') : t('settings.profileModal.addLanguage')}
        </button>
      )}
    </>
  );
  return (
    <Dialog title={title} onClose={close} actions={actions}>
      <label class="field">
        <span class="field-label">{t('settings.profileModal.language')}</span>
        <select value={langCode} disabled={editing !== null} onChange={(e) => setLangCode(e.currentTarget.value)}>
          {choices.map((code) => (
            <option key={code} value={code}>
              {t(languageNameKey(code))}
            </option>
          ))}
        </select>
      </label>
      <div class="field">
        <span class="field-label" id="profile-level-label">
          {t('settings.profileModal.level')}
        </span>
        <LevelGrid level={level} choose={setLevel} labelledBy="profile-level-label" />
      </div>
      {error && (
        <p class="error-text" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

/** The six levels as a radio group: one Tab stop, arrows move the choice. */
function LevelGrid({ level, choose, labelledBy }: { level: string; choose: (l: string) => void; labelledBy: string }) {
  const onKey = (e: KeyboardEvent) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
    if (step === undefined) return;
    e.preventDefault();
    const next = levels[(levels.indexOf(level as (typeof levels)[number]) + step + levels.length) % levels.length];
    choose(next);
    (e.currentTarget as HTMLElement).querySelector<HTMLElement>(`[data-level="${next}"]`)?.focus();
  };
  return (
    <div class="level-grid" role="radiogroup" aria-labelledby={labelledBy} onKeyDown={onKey}>
      {levels.map((l) => (
        <button
          key={l}
          type="button"
          role="radio"
          data-level={l}
          aria-checked={level === l}
          tabIndex={level === l ? 0 : -1}
          class={`level-cell${level === l ? ' chosen' : ''}`}
          onClick={() => choose(l)}
        >
          <strong>{l}</strong>
          <span>{t(`levels.${l}`)}</span>
        </button>
      ))}
    </div>
  );
}
