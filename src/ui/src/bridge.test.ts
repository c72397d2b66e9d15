import { beforeAll, beforeEach, describe, expect, it } from 'vitest';

// The page's channel, faked where the core would answer: each command answers from `replies`, and every call
// is recorded; `publish` plays an event from the core.
type Reply = { ok: true; value: unknown } | { ok: false; error: string };
const replies = new Map<string, Reply>();
const calls: { name: string; args: Record<string, unknown> }[] = [];
let publish: (name: string, payload: unknown) => void = () => undefined;

(globalThis as unknown as { window: unknown }).window = {
  location: { search: '?window=main', host: 'localhost' },
  qt: { webChannelTransport: {} },
  QWebChannel: class {
    constructor(_transport: unknown, ready: (channel: unknown) => void) {
      const core = {
        invoke: async (name: string, argsJson: string) => {
          calls.push({ name, args: JSON.parse(argsJson) });
          return JSON.stringify(replies.get(name) ?? { ok: true, value: null });
        },
        emitEvent: async () => JSON.stringify({ ok: true, value: null }),
        event: {
          connect: (handler: (name: string, payloadJson: string) => void) => {
            publish = (name, payload) => handler(name, JSON.stringify(payload));
          },
        },
      };
      ready({ objects: { core } });
    }
  },
};

let bridge: typeof import('./bridge');
beforeAll(async () => {
  bridge = await import('./bridge');
  await bridge.ready();
});
beforeEach(() => {
  replies.clear();
  calls.length = 0;
});

const logged = () => calls.filter((c) => c.name === 'log.write').map((c) => c.args);
// A log line is written without being awaited: let its call reach the channel.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('fire', () => {
  it('hands the value on and logs nothing when the command succeeds', async () => {
    replies.set('settings.get', { ok: true, value: 'model-a' });
    const seen: unknown[] = [];
    await bridge.fire('settings.get', { key: 'model' }, { then: (v) => seen.push(v) });
    await settle();
    expect(seen).toEqual(['model-a']);
    expect(calls).toEqual([{ name: 'settings.get', args: { key: 'model' } }]);
  });

  it.each([
    { why: 'channel from the command area', name: 'sync.runSync', options: {}, line: { channel: 'sync', level: 'warn' } },
    { why: 'named channel and level', name: 'updates.apply', options: { channel: 'updater', level: 'error' as const }, line: { channel: 'updater', level: 'error' } },
    { why: 'a native command without an area', name: 'hide_popup', options: {}, line: { channel: 'hide_popup', level: 'warn' } },
  ])('logs a failure instead of rejecting ($why)', async ({ name, options, line }) => {
    replies.set(name, { ok: false, error: 'no network' });
    let thenRan = false;
    await expect(bridge.fire(name, {}, { ...options, then: () => (thenRan = true) })).resolves.toBeUndefined();
    await settle();
    expect(thenRan).toBe(false);
    expect(logged()).toEqual([{ ...line, message: `${name} failed: no network` }]);
  });

  it('logs what the value handler throws', async () => {
    await bridge.fire('app.info', {}, {
      then: () => {
        throw new Error('bad shape');
      },
    });
    await settle();
    expect(logged()).toEqual([{ channel: 'app', level: 'warn', message: 'app.info failed: bad shape' }]);
  });
});

describe('mirror', () => {
  it('applies the first snapshot and every published one', async () => {
    replies.set('profiles.getState', { ok: true, value: { n: 1 } });
    const seen: unknown[] = [];
    bridge.mirror('profiles', (s) => seen.push(s));
    await settle();
    publish('state:profiles', { n: 2 });
    publish('state:other', { n: 3 });
    expect(seen).toEqual([{ n: 1 }, { n: 2 }]);
    expect(calls.map((c) => c.name)).toEqual(['profiles.getState']);
  });

  it('asks the named command, logs a failed first answer as an error and tells the page', async () => {
    replies.set('database.getStatus', { ok: false, error: 'locked' });
    let failed = 0;
    const seen: unknown[] = [];
    bridge.mirror('database', (s) => seen.push(s), { command: 'database.getStatus', failed: () => failed++ });
    await settle();
    expect(seen).toEqual([]);
    expect(failed).toBe(1);
    expect(logged()).toEqual([{ channel: 'database', level: 'error', message: 'database.getStatus failed: locked' }]);
  });
});
