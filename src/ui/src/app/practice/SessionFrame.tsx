// The parts of a running practice session that live in the window frame: the toolbar that takes the
// profile bar's place, and the dialog that asks before a language switch ends the session.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { fire } from '../../bridge';
import { t } from '../../i18n';
import { useFocusTrap } from '../dialog';
import { CloseIcon } from '../icons';
import { section } from '../stores';
import { followPractice, practiceState } from './state';
import type { SessionState } from './types';
import './practice.css';

interface Guard {
  pendingProfileId: number | null;
  finishing: boolean;
  failed: boolean;
  disabled: boolean;
}

const session = () => practiceState.value as unknown as (SessionState & { guard: Guard }) | null;

/** Whether the frame shows the session toolbar instead of the profile bar. */
export function showsSessionToolbar(): boolean {
  const s = session();
  return section.value === 'practice' && !!s && (s.active || s.finalizing);
}

/** A profile chosen in the frame: a running session asks first, otherwise the switch applies at once. */
export function requestProfileSwitch(id: number, direct: (id: number) => void): void {
  const s = session();
  if (s && (s.active || s.finalizing)) void fire('practice.guard.request', { profileId: id });
  else direct(id);
}

/** Whether ending the session must wait: the core refuses it while an answer is being checked or saved. */
export function sessionEndWaits(s: SessionState): boolean {
  return s.finalizing || s.judgePending || s.gradeWriteSaving || s.pendingConfirmedGrade;
}

export function SessionToolbar({ collapsed }: { collapsed: boolean }) {
  const s = session()!;
  const done = s.phase === 'feedback' ? s.currentIndex + 1 : s.currentIndex;
  const share = s.total ? Math.min(1, done / s.total) : 0;
  return (
    <div class={`session-toolbar${collapsed ? ' collapsed' : ''}`}>
      <div class="session-progress">
        <span
          class="bar"
          role="progressbar"
          aria-label={t('practice.progressLabel')}
          aria-valuemin={0}
          aria-valuemax={s.total}
          aria-valuenow={Math.min(done, s.total)}
        >
          <span class="bar-fill" style={{ width: `${Math.round(share * 100)}%` }} />
        </span>
        {!collapsed && (
          <span class="muted position">
            {Math.min(s.currentIndex + 1, s.total)} / {s.total}
          </span>
        )}
      </div>
      {/* The collapsed sidebar has room for an icon only. */}
      <button
        class={collapsed ? 'icon-button session-end' : 'session-end'}
        aria-label={t('practice.endSession')}
        title={t('practice.endSession')}
        disabled={sessionEndWaits(s)}
        onClick={() => fire('practice.endEarly')}
      >
        {collapsed ? <CloseIcon /> : t('practice.endSessionShort')}
      </button>
    </div>
  );
}

function SwitchCard({ guard }: { guard: Guard }) {
  const card = useRef<HTMLDivElement>(null);
  const opener = useRef(document.activeElement instanceof HTMLElement ? document.activeElement : null);
  useFocusTrap(card, guard.finishing ? undefined : () => fire('practice.guard.cancel'));
  // The rest of the window is inert while the card is up. Declared after the trap so that on closing the
  // frame is live again before the focus goes back to where it was.
  useLayoutEffect(() => {
    const behind = [...document.querySelectorAll<HTMLElement>('.frame > .sidebar, .frame > .content')];
    for (const el of behind) el.inert = true;
    return () => {
      for (const el of behind) el.inert = false;
      if (opener.current?.isConnected) opener.current.focus();
    };
  }, []);
  return (
    <div class="backdrop">
      <div ref={card} class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="switch-title" aria-describedby="switch-help">
        <header class="dialog-head">
          <h2 id="switch-title">{t('practice.switchProfileTitle')}</h2>
        </header>
        <div class="dialog-body">
          <p id="switch-help">{t('practice.switchProfileHelp')}</p>
          {guard.failed && (
            <p class="error-text" role="alert">
              {t('practice.switchProfileFailed')}
            </p>
          )}
        </div>
        <footer class="dialog-actions">
          <button disabled={guard.finishing} onClick={() => fire('practice.guard.cancel')}>
            {t('practice.keepPracticing')}
          </button>
          <button class="primary" disabled={guard.disabled} onClick={() => fire('practice.guard.confirm')}>
            {guard.finishing ? t('practice.finishingSession') : t('practice.finishAndSwitchLanguage')}
          </button>
        </footer>
      </div>
    </div>
  );
}

/** Open while a switch waits for the session to finish. */
export function SwitchDialog() {
  useEffect(followPractice, []);
  const guard = session()?.guard;
  return guard && guard.pendingProfileId != null ? <SwitchCard guard={guard} /> : null;
}
