// The page's only way to the core: invoke a command, listen for events, emit an event.
// Inside the app the channel comes from QtWebEngine; in serve mode it runs over a WebSocket.

type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

interface CoreObject {
  invoke(name: string, argsJson: string): Promise<string>;
  emitEvent(name: string, payloadJson: string): Promise<string>;
  event: { connect(handler: (name: string, payloadJson: string) => void): void };
}

declare global {
  interface Window {
    qt?: { webChannelTransport: unknown };
    QWebChannel?: new (transport: unknown, ready: (channel: { objects: ChannelObjects }) => void) => unknown;
  }
}

interface ChannelObjects {
  core: CoreObject;
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

const params = new URLSearchParams(window.location.search);
export const windowLabel = (params.get('window') ?? 'main') as 'main' | 'logs';

function loadScript(src: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const el = document.createElement('script');
    el.src = src;
    el.onload = () => resolve();
    el.onerror = () => reject(new Error(`cannot load ${src}`));
    document.head.appendChild(el);
  });
}

async function transport(): Promise<unknown> {
  if (window.qt?.webChannelTransport) return window.qt.webChannelTransport;
  // Serve mode: the page was opened from the core's loopback server, which also serves the channel script.
  const token = params.get('token') ?? '';
  const socket = new WebSocket(
    `ws://${window.location.host}/channel?token=${encodeURIComponent(token)}&window=${windowLabel}`,
  );
  await new Promise<void>((resolve, reject) => {
    socket.onopen = () => resolve();
    socket.onerror = () => reject(new Error('channel connection failed'));
  });
  return socket;
}

const objects: Promise<ChannelObjects> = (async () => {
  if (!window.QWebChannel) await loadScript('qwebchannel.js');
  const t = await transport();
  return new Promise<ChannelObjects>((resolve) => {
    new window.QWebChannel!(t, (channel) => {
      const obj = channel.objects.core;
      obj.event.connect((name, payloadJson) => {
        const set = handlers.get(name);
        if (!set) return;
        const payload = payloadJson === '' ? null : JSON.parse(payloadJson);
        for (const h of [...set]) h(payload);
      });
      resolve(channel.objects);
    });
  });
})();
const core: Promise<CoreObject> = objects.then((o) => o.core);

function unwrap<T>(json: string): T {
  const env = JSON.parse(json) as Envelope;
  if (!env.ok) throw new Error(env.error);
  return env.value as T;
}

export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const obj = await core;
  return unwrap<T>(await obj.invoke(name, JSON.stringify(args)));
}

export async function emit(name: string, payload: unknown = null): Promise<void> {
  const obj = await core;
  unwrap<null>(await obj.emitEvent(name, JSON.stringify(payload)));
}

export function listen<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler as Handler);
  return () => set!.delete(handler as Handler);
}

export type Level = 'trace' | 'debug' | 'info' | 'warn' | 'error';

// A channel logger line from the page: "[channel] message" in the app's log facility. The one failure
// dropped on purpose: a log line that cannot be written has nowhere else to go.
export function log(channel: string, level: Level, message: string): void {
  invoke('log.write', { channel, level, message }).catch(() => undefined);
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Where a failure is logged: the channel defaults to the command's area (`sync` for `sync.runSync`). */
export interface FailureLog {
  channel?: string;
  level?: Level;
}

/** A catch handler that logs what failed instead of dropping it; the chain then goes on with undefined. */
export function logFailure(what: string, { channel = what.split('.')[0], level = 'warn' }: FailureLog = {}) {
  return (e: unknown): undefined => {
    log(channel, level, `${what} failed: ${errorText(e)}`);
    return undefined;
  };
}

/**
 * Sends a command whose failure nobody handles: `then` gets its value; a failure (also one thrown by `then`) is
 * logged. The promise never rejects and settles once the command has answered.
 */
export function fire<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  options: FailureLog & { then?: (value: T) => void } = {},
): Promise<void> {
  return invoke<T>(name, args)
    .then((value) => options.then?.(value))
    .catch(logFailure(name, options));
}

/**
 * Mirrors a core store into the page: every published `state:<store>` snapshot, and the current one asked for
 * once (`<store>.getState` unless `command` names another); `failed` runs when that first answer fails.
 */
export function mirror<T>(
  store: string,
  apply: (state: T) => void,
  options: FailureLog & { command?: string; failed?: () => void } = {},
): void {
  listen<T>(`state:${store}`, apply);
  const { command = `${store}.getState`, failed, ...where } = options;
  let answered = false;
  void fire<T>(command, {}, {
    level: 'error',
    ...where,
    then: (state) => {
      answered = true;
      apply(state);
    },
  }).then(() => answered || failed?.());
}

export function ready(): Promise<void> {
  return core.then(() => undefined);
}

// The channel is reachable from any script in the page anyway; naming it helps diagnostics and tests.
(window as unknown as { lumetra: object }).lumetra = { invoke, emit, listen };
