import { render } from 'preact';
import { windowLabel } from './bridge';
import { LogsView } from './logs/LogsView';
import './styles.css';

function Root() {
  switch (windowLabel) {
    case 'logs':
      return <LogsView />;
    case 'popup':
      return <div class="popup-root" />;
    default:
      return <div class="app-root" />;
  }
}

document.documentElement.dataset.window = windowLabel;
render(<Root />, document.getElementById('root')!);
