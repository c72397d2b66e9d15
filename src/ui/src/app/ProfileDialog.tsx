// Adding a language profile, or changing the level of one / removing it.
import { useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../i18n';
import { CloseIcon } from './icons';
import { defaultLevel, languageNameKey, levels, targetLanguages } from './model';
import { errorText, profilesState, switchProfile, type Profile } from './stores';

export type DialogMode = { mode: 'add' } | { mode: 'edit'; profile: Profile };

export function ProfileDialog({ target, close }: { target: DialogMode; close: () => void }) {
  const editing = target.mode === 'edit' ? target.profile : null;
  const [langCode, setLangCode] = useState(editing?.langCode ?? 'en');
  const [level, setLevel] = useState(editing?.level ?? defaultLevel);
  const [running, setRunning] = useState<'add' | 'save' | 'remove' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const downOnBackdrop = useRef(false);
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
      await switchProfile(id);
    });
  const save = () => run('save', () => invoke('profiles.editProfile', { id: editing!.id, level }).then(() => undefined));
  const remove = () => run('remove', () => invoke('profiles.removeProfile', { id: editing!.id }).then(() => undefined));

  const title = editing ? t('settings.profileModal.editTitle') : t('settings.profileModal.addTitle');
  return (
    <div
      class="backdrop"
      onMouseDown={(e) => (downOnBackdrop.current = e.target === e.currentTarget)}
      onMouseUp={(e) => {
        if (downOnBackdrop.current && e.target === e.currentTarget) close();
        downOnBackdrop.current = false;
      }}
    >
      <div class="dialog" role="dialog" aria-modal="true" aria-label={title}>
        <header class="dialog-head">
          <h2>{title}</h2>
          <button class="icon-button" aria-label={t('common.close')} onClick={close}>
            <CloseIcon />
          </button>
        </header>
        <label class="field">
          <span class="field-label">{t('settings.profileModal.language')}</span>
          <select value={langCode} disabled={editing !== null} onChange={(e) => setLangCode(e.currentTarget.value)}>
            {targetLanguages.map((code) => (
              <option key={code} value={code}>
                {t(languageNameKey(code))}
              </option>
            ))}
          </select>
        </label>
        <div class="field">
          <span class="field-label">{t('settings.profileModal.level')}</span>
          <div class="level-grid" role="radiogroup" aria-label={t('settings.profileModal.level')}>
            {levels.map((l) => (
              <button
                key={l}
                role="radio"
                aria-checked={level === l}
                class={`level-cell${level === l ? ' chosen' : ''}`}
                onClick={() => setLevel(l)}
              >
                <strong>{l}</strong>
                <span>{t(`levels.${l}`)}</span>
              </button>
            ))}
          </div>
        </div>
        {error && (
          <p class="error-text" role="alert">
            {error}
          </p>
        )}
        <footer class="dialog-actions">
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
        </footer>
      </div>
    </div>
  );
}
