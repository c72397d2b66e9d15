// The learning-unit editor that resaves an older saved word as a clean card.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../../bridge';
import { t } from '../../i18n';
import { useFocusTrap } from '../dialog';

export interface RepairTarget {
  unit: { text: string; meaning: string };
  owner: { profileId: number; targetLang: string; meaningLang: string };
}

/** `done(saved)`: the editor closed, after a save (saved) or because its origin went stale (not saved). */
export function RepairDialog({ target, cancel, done }: { target: RepairTarget; cancel: () => void; done: (saved: boolean) => void }) {
  const [text, setText] = useState(target.unit.text);
  const [meaning, setMeaning] = useState(target.unit.meaning);
  const [failure, setFailure] = useState<string | null>(null);
  const [checked, setChecked] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const check = useRef(0);
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, () => {
    if (!saving) cancel();
  });

  // The core applies the same rules as the save; only the latest answer counts.
  useEffect(() => {
    const seq = ++check.current;
    setChecked(false);
    invoke<string | null>('history.unitFailure', { text, meaning, targetLang: target.owner.targetLang, meaningLang: target.owner.meaningLang })
      .then((reason) => {
        if (seq !== check.current) return;
        setFailure(reason);
        setChecked(true);
      })
      .catch(() => seq === check.current && (setFailure(null), setChecked(true)));
  }, [text, meaning]);

  const invalid = !checked || failure !== null;
  async function save() {
    if (saving || invalid) return;
    setSaving(true);
    setSaveFailed(false);
    try {
      const outcome = await invoke<'saved' | 'dropped'>('history.saveRepair', { text, meaning });
      done(outcome === 'saved');
    } catch {
      setSaveFailed(true);
      setSaving(false);
    }
  }

  const title = t('unit.repairTitle');
  return (
    <div class="backdrop">
      <div class="dialog repair-dialog" role="dialog" aria-modal="true" aria-labelledby="repair-title" ref={ref}>
        <header class="dialog-head">
          <h2 id="repair-title">{title}</h2>
        </header>
        <p class="muted repair-body">{t('unit.repairHint')}</p>
        <label class="field">
          <span class="field-label">{t('unit.targetFace')}</span>
          <textarea rows={3} value={text} disabled={saving} onInput={(e) => setText(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span class="field-label">{t('unit.meaningFace')}</span>
          <textarea rows={3} value={meaning} disabled={saving} onInput={(e) => setMeaning(e.currentTarget.value)} />
        </label>
        <p class="field-hint">{t('unit.limits')}</p>
        {checked && failure !== null && (
          <p class="error-text" role="alert">
            {t(`unit.error.${failure}`)}
          </p>
        )}
        {saveFailed && (
          <p class="error-text" role="alert">
            {t('unit.saveFailed')}
          </p>
        )}
        <div class="dialog-actions">
          <span class="spacer" />
          <button disabled={saving} onClick={cancel}>
            {t('common.cancel')}
          </button>
          <button class="primary" disabled={saving || invalid} onClick={save}>
            {saving ? t('common.loading') : t('unit.save')}
          </button>
        </div>
      </div>
    </div>
  );
}
