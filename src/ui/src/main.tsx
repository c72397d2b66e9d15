import { render } from 'preact';
import { effect } from '@preact/signals';
import { invoke, listen, windowLabel } from './bridge';
import { followLanguageChanges, language, setLanguage } from './i18n';
import { log } from './log';
import { AppRoot } from './app/AppRoot';
import { wrapTabAtPageEnds } from './app/dialog';
import { startTheme } from './app/stores';
import { LogsView } from './logs/LogsView';
import 'virtual:tokens.css';
import './styles.css';

function Root() {
  switch (windowLabel) {
    case 'logs':
      return <LogsView />;
    default:
      return <AppRoot />;
  }
}

// Start-up of every window. The main window's start-up work (hotkeys, tray texts, Escape) runs in the core.
log('app', 'info', 'app starting');
startTheme();
// Pinch-zoom would scale the whole page, never what a learner means on these small windows.
for (const type of ['gesturestart', 'gesturechange', 'gestureend']) document.addEventListener(type, (e) => e.preventDefault());
document.addEventListener('wheel', (e) => e.ctrlKey && e.preventDefault(), { passive: false });

document.documentElement.dataset.window = windowLabel;
wrapTabAtPageEnds();

// Every window shows the interface language the core holds and follows its changes; the page says which it is
// (screen readers pick their voice by it).
followLanguageChanges(listen);
effect(() => {
  document.documentElement.lang = language.value;
});
invoke<{ language: string }>('i18n.getState')
  .then((s) => setLanguage(s.language))
  .catch((e) => log('i18n', 'warn', `interface language unavailable, using English: ${String(e)}`));

const root = document.getElementById('root')!;
try {
  render(<Root />, root);
} catch (e) {
  const pre = document.createElement('pre');
  pre.textContent = `Mount error: ${e instanceof Error ? (e.stack ?? e.message) : String(e)}`;
  root.replaceChildren(pre);
}
log('app', 'info', 'app initialized');
