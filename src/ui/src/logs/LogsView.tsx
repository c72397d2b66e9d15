import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { copyText } from '../clipboard';
import { t } from '../i18n';
import { classifyLine, liveLine } from './logText';

type LogRecord = { level: number; message: string };

function Line({ line }: { line: string }) {
  const c = classifyLine(line);
  if (c.kind === 'plain') return <div class="log-line">{c.text}</div>;
  return (
    <div class={`log-line level-${c.level.toLowerCase()}`}>
      {c.kind === 'stamped' && <span class="log-time">{c.timestamp}</span>}
      <span class="log-level">[{c.level}]</span>
      {c.rest}
    </div>
  );
}

export function LogsView() {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [wrap, setWrap] = useState(false);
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
  }, [text]);

  async function copyAll() {
    if (await copyText(text)) {
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    }
  }

  const lines = text === '' ? [] : text.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();

  return (
    <div class="logs">
      <header class="logs-bar">
        <h1>{t('logs.title')}</h1>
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
      {error && <div class="logs-error" role="alert">{error}</div>}
      <div class={`logs-lines${wrap ? ' wrap' : ''}`} ref={scroller}>
        {lines.length === 0 ? <div class="logs-empty">{t('logs.empty')}</div> : lines.map((l, i) => <Line key={i} line={l} />)}
      </div>
    </div>
  );
}
