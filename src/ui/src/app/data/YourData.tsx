// Settings → Your data: the exports (through the desktop's file dialog, written off the main thread with
// their progress) and the import of a word list into "Add words".
import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { invoke, mirror } from '../../bridge';
import { t } from '../../i18n';
import { errorText } from '../stores';
import './data.css';

interface ExportState {
  running: boolean;
  kind: 'words' | 'flashcards' | 'corrections' | null;
  done: number;
  total: number;
  outcome: 'saved' | 'failed' | null;
  file: string | null;
}

const exportState = signal<ExportState | null>(null);
let following = false;

function followExport() {
  if (following) return;
  following = true;
  mirror<ExportState>('export', (s) => (exportState.value = s));
}

const exports = [
  ['words', 'yourData.exportWords'],
  ['flashcards', 'yourData.exportFlashcards'],
  ['corrections', 'yourData.exportCorrections'],
] as const;

export function YourData() {
  const [failure, setFailure] = useState<string | null>(null);
  const [importFailure, setImportFailure] = useState<string | null>(null);
  useEffect(followExport, []);
  const s = exportState.value;
  const running = !!s?.running;

  async function run(kind: string) {
    setFailure(null);
    try {
      await invoke('export.run', { kind });
    } catch (e) {
      setFailure(errorText(e));
    }
  }

  async function importList() {
    setImportFailure(null);
    try {
      await invoke('practice.importWordList');
    } catch (e) {
      setImportFailure(errorText(e));
    }
  }

  return (
    <>
    <div class="block your-data">
      <h3 class="block-title">{t('yourData.exportTitle')}</h3>
      <p class="block-hint">{t('yourData.exportHint')}</p>
      <div class="your-data-actions">
        {exports.map(([kind, label]) => (
          <button key={kind} disabled={running} onClick={() => run(kind)}>
            {t(label)}
          </button>
        ))}
      </div>
      {running && s && (
        <div class="your-data-progress" role="status">
          <progress max={Math.max(s.total, 1)} value={s.done} aria-label={t('yourData.exporting', { done: s.done, total: s.total })} />
          <span>{t('yourData.exporting', { done: s.done, total: s.total })}</span>
        </div>
      )}
      {!running && s?.outcome === 'saved' && (
        <p class="your-data-done" role="status">
          {t('yourData.saved', { file: s.file ?? '' })}
        </p>
      )}
      {!running && failure !== null && (
        <p class="error-text" role="alert">
          {t('yourData.failed', { error: failure })}
        </p>
      )}
    </div>
    <div class="block your-data">
      <h3 class="block-title">{t('yourData.importTitle')}</h3>
      <p class="block-hint">{t('yourData.importHint')}</p>
      <div class="your-data-actions">
        <button onClick={importList}>{t('yourData.importButton')}</button>
      </div>
      {importFailure !== null && (
        <p class="error-text" role="alert">
          {t('yourData.importFailed', { error: importFailure })}
        </p>
      )}
    </div>
    </>
  );
}
