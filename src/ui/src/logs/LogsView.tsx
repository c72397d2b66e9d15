import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { copyText } from '../clipboard';
import { t } from '../i18n';
import { filterLines, liveLine, shownLines, type ShownLine } from './logText';
import './logs.css';

type LogRecord = { level: number; message: string };

function Line({ shown }: { shown: ShownLine }) {
  const { line, level } = shown;
  const cls = `log-line${level ? ` level-${level.toLowerCase()}` : ''}`;
  switch (line.kind) {
    case 'plain':
      return <div class={cls}>{line.text}</div>;
    case 'file':
      return (
        <div class={cls}>
          <span class="log-time">{line.timestamp}</span>
          <span class="log-target">[{line.target}]</span>
          <span class="log-level">[{line.level}]</span>
          {line.rest}
        </div>
      );
    default:
      return (
        <div class={cls}>
          {line.kind === 'stamped' && <span class="log-time">{line.timestamp}</span>}
          <span class="log-level">[{line.level}]</span>
          {line.rest}
        </div>
      );
  }
}

export function LogsView() {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  // Wrapped by default: the window then never scrolls sideways.
  const [wrap, setWrap] = useState(true);
  const [filter, setFilter] = useState('');
  const [copied, setCopied] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);

  async function load() {
    setError(null);
    setLoading(true);
    try {
      setText(await invoke<string>('read_logs'));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setText('');
    } finally {
      setLoading(false);
    }
  }

  useEffect(() => {
    load();
    return listen<LogRecord>('log-record', (r) => setText((prev) => prev + liveLine(r.level, r.message)));
  }, []);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [text, filter]);

  async function copyAll() {
    if (await copyText(text)) {
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    }
  }

  useEffect(() => {
    document.title = t('logs.windowTitle');
  });

  const all = shownLines(text);
  const lines = filterLines(all, filter);

  return (
    <div class="logs control-scope">
      <header class="logs-bar">
        <h1>{t('logs.title')}</h1>
        <input
          type="search"
          class="logs-filter"
          aria-label={t('logs.filter')}
          placeholder={t('logs.filterPlaceholder')}
          value={filter}
          onInput={(e) => setFilter(e.currentTarget.value)}
        />
        <label class="logs-wrap">
          <input type="checkbox" checked={wrap} onChange={(e) => setWrap(e.currentTarget.checked)} />
          {t('logs.wrap')}
        </label>
        <button onClick={copyAll} disabled={text === ''}>
          {copied ? t('common.copied') : t('logs.copyAll')}
        </button>
        <button onClick={load} disabled={loading}>
          {loading ? t('common.loading') : t('common.refresh')}
        </button>
      </header>
      {error && (
        <div class="logs-error" role="alert">
          {error}
        </div>
      )}
      <div class={`logs-lines${wrap ? ' wrap' : ''}`} ref={scroller} tabIndex={0} role="log" aria-label={t('logs.title')}>
        {all.length === 0 ? (
          <div class="logs-empty">{t('logs.empty')}</div>
        ) : lines.length === 0 ? (
          <div class="logs-empty">{t('logs.noMatches')}</div>
        ) : (
          lines.map((l, i) => <Line key={i} shown={l} />)
        )}
      </div>
    </div>
  );
}
