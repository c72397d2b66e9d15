import { render } from 'preact';
import '@preact/signals';
import { invoke, listen, windowLabel } from './bridge';
import { followLanguageChanges, setLanguage } from './i18n';
import { AppRoot } from './app/AppRoot';
import { LogsView } from './logs/LogsView';
import { PopupRoot } from './popup/PopupRoot';
import './styles.css';

function Root() {
  switch (windowLabel) {
    case 'logs':
      return <LogsView />;
    case 'popup':
      return <PopupRoot />;
    default:
      return <AppRoot />;
  }
}

document.documentElement.dataset.window = windowLabel;
// Every window shows the interface language the core holds and follows its changes.
followLanguageChanges(listen);
invoke<{ language: string }>('i18n.getState')
  .then((s) => setLanguage(s.language))
  .catch(() => undefined);
render(<Root />, document.getElementById('root')!);
