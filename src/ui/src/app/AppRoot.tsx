// The main window's view: splash, onboarding or the application frame.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { fire, listen } from '../bridge';
import { followAccount } from './account/state';
import { DatabaseGate } from './FileProblems';
import { focusHeading } from './focus';
import { Frame } from './Frame';
import { Mark } from './icons';
import { parseNavigate } from './model';
import { Onboarding } from './Onboarding';
import { askPlatformFamily, followProfiles, practiceLaunch, profilesState, section, startTheme, view } from './stores';
import './app.css';

function Splash() {
  return (
    <div class="splash" aria-busy="true">
      <Mark size={44} />
      <span class="splash-dots">
        <span />
        <span />
        <span />
      </span>
    </div>
  );
}

export function AppRoot() {
  useEffect(() => {
    startTheme();
    followProfiles();
    followAccount();
    askPlatformFamily();
    const go = (payload: unknown) => {
      const nav = parseNavigate(payload);
      if (!nav) return;
      practiceLaunch.value = nav.practice;
      section.value = nav.section;
    };
    // A navigation asked for before this page existed (the tray's Settings right after start) is kept by the
    // core; one that arrives live is taken too, so a later page does not repeat it.
    void fire('app.takeNavigation', {}, { then: (pending) => pending !== null && go(pending) });
    const stops = [
      listen('navigate', (payload) => {
        go(payload);
        void fire('app.takeNavigation');
      }),
      // The core pings to keep the page's timers alive; nothing to do here.
      listen('keepalive-ping', () => undefined),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  // Practice belongs to one profile: a switch while it is shown leaves for Ask.
  const activeId = profilesState.value.activeId;
  const lastActive = useRef(activeId);
  useEffect(() => {
    if (lastActive.current !== activeId && section.value === 'practice') section.value = 'ask';
    lastActive.current = activeId;
  }, [activeId]);

  const current = view.value;
  // Onboarding needs the user: bring the window forward (the core also does so on a first run).
  useEffect(() => {
    if (current === 'onboarding') void fire('app.showMainWindow');
  }, [current]);
  // Out of onboarding ("Start writing") the keyboard goes to the section's title.
  const root = useRef<HTMLDivElement>(null);
  const shownView = useRef(current);
  useLayoutEffect(() => {
    if (shownView.current === 'onboarding' && current === 'app') focusHeading(root.current?.querySelector('main') ?? root.current);
    shownView.current = current;
  }, [current]);
  return (
    <div class="app-root control-scope" data-view={current} ref={root}>
      <DatabaseGate>
        {current === 'splash' && <Splash />}
        {current === 'onboarding' && <Onboarding />}
        {current === 'app' && <Frame />}
      </DatabaseGate>
    </div>
  );
}
