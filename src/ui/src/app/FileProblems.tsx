// What the user must know when their files let them down: the database that cannot be opened (a screen of its
// own in place of the main view, with the two ways out) or that does not keep what is written, and a settings
// file that cannot be read (both shown in Settings).
import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { fire, invoke, mirror } from '../bridge';
import { t } from '../i18n';
import { Mark } from './icons';
import { errorText } from './stores';
import './file-problems.css';

type Cause = 'readOnly' | 'diskFull' | 'newerVersion' | 'damaged' | 'other';
type DatabaseStatus = { problem: 'none' | 'unavailable' | 'notSaving'; reason: string; cause: Cause | ''; path: string };

// The library's own text is in the log: the page says what happened and what to do.
const causeText = (status: DatabaseStatus) => t(`database.cause.${status.cause || 'other'}`);
// A read-only folder, a full disk or a newer version's file is not damaged: a new database would only move it aside.
const startsFresh = (status: DatabaseStatus) => status.cause === 'damaged' || status.cause === 'other';

const databaseStatus = signal<DatabaseStatus>({ problem: 'none', reason: '', cause: '', path: '' });
let following = false;

function followDatabaseStatus() {
  if (following) return;
  following = true;
  mirror<DatabaseStatus>('database', (status) => (databaseStatus.value = status), { command: 'database.getStatus' });
}

function FileLine({ path }: { path: string }) {
  return (
    <p class="file-problem-path">
      {t('database.fileLabel')}: <code>{path}</code>
    </p>
  );
}

function DatabaseActions({ fresh }: { fresh: boolean }) {
  const [error, setError] = useState<string | null>(null);
  // The buttons stay enabled while a command runs (a disabled button would drop the keyboard focus). A second
  // press of the same one is ignored while its command runs; the other action still answers at once.
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  async function run(command: string) {
    if (running.has(command)) return;
    setRunning((r) => new Set(r).add(command));
    setError(null);
    try {
      await invoke(command);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning((r) => {
        const next = new Set(r);
        next.delete(command);
        return next;
      });
    }
  }
  return (
    <>
      <div class="file-problem-actions">
        <button onClick={() => run('database.openFolder')} aria-busy={running.has('database.openFolder')}>
          {t('database.openFolder')}
        </button>
        {fresh && (
          <button class="primary" onClick={() => run('database.startFresh')} aria-busy={running.has('database.startFresh')}>
            {t('database.startFresh')}
          </button>
        )}
      </div>
      {error && (
        <p class="file-problem-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

/** In place of the main view while the database cannot be opened. */
export function DatabaseGate({ children }: { children: preact.ComponentChildren }) {
  useEffect(followDatabaseStatus, []);
  const status = databaseStatus.value;
  if (status.problem !== 'unavailable') return <>{children}</>;
  return (
    <main class="file-problem-screen" aria-labelledby="database-problem-title">
      <Mark size={40} />
      <h1 id="database-problem-title">{t('database.unavailableTitle')}</h1>
      <p>{t('database.unavailableBody', { reason: causeText(status) })}</p>
      <FileLine path={status.path} />
      <p class="file-problem-note">{t('database.keptNote')}</p>
      <DatabaseActions fresh={startsFresh(status)} />
    </main>
  );
}

/** The Settings block: shown only while the database or the settings file has a problem. */
export function FileProblemsBlock() {
  const [settingsProblem, setSettingsProblem] = useState<string | null>(null);
  useEffect(() => {
    followDatabaseStatus();
    void fire<string | null>('settings.getProblem', {}, { then: setSettingsProblem });
  }, []);
  const status = databaseStatus.value;
  if (status.problem === 'none' && !settingsProblem) return null;
  return (
    <div class="block file-problem-block" role="status">
      {status.problem !== 'none' && (
        <>
          <h3 class="block-title">{t('database.title')}</h3>
          <p>
            {status.problem === 'unavailable'
              ? t('database.unavailableBody', { reason: causeText(status) })
              : t('database.notSavingBody', { reason: causeText(status) })}
          </p>
          <FileLine path={status.path} />
          <DatabaseActions fresh={status.problem === 'unavailable' && startsFresh(status)} />
        </>
      )}
      {settingsProblem && (
        <>
          <h3 class="block-title">{t('faults.settingsInvalidTitle')}</h3>
          <p>{t('faults.settingsInvalidBody', { reason: settingsProblem })}</p>
        </>
      )}
    </div>
  );
}
