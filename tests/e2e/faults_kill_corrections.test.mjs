// The app killed (SIGKILL) at random moments during twenty corrections against the model emulator: after a normal
// start the database passes its integrity check, no row points at a missing one, and every stored correction has
// its mistake and its suggestion (nothing half-written).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { invoke, launchBrowser, scratchDir, startEmulator, startServe } from './harness.mjs';

let scratch, emulator, browser;

before(async () => {
  scratch = scratchDir();
  emulator = await startEmulator(scratch.dir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  emulator?.stop();
  scratch?.remove();
});

// A small seeded generator: a failure can be replayed with the seed it prints.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

async function openCore() {
  const serve = await startServe(scratch.dir, ['--endpoints', emulator.endpoints]);
  const page = await browser.newPage();
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
  const call = (name, args) => invoke(page, name, args);
  // Serve mode keeps the key in memory only.
  await call('save_api_key', { key: 'sk-or-test-kill' });
  return { serve, page, call };
}

function database(sql) {
  const query = 'import json,sqlite3,sys; print(json.dumps(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchall()))';
  return JSON.parse(execFileSync('python3', ['-c', query, join(scratch.dir, 'config', 'lumetra.db'), sql]).toString());
}

test('kill -9 during corrections leaves a sound database', async () => {
  const seed = Number(process.env.LUMETRA_KILL_SEED ?? Date.now() % 100000);
  console.log(`seed ${seed}`);
  const next = random(seed);
  {
    const { serve, page, call } = await openCore();
    await call('settings.set', { key: 'preferOwnKey', value: true });
    const en = await call('profiles.addProfile', { langCode: 'en', level: 'B1' });
    await call('profiles.switchProfile', { id: en });
    await page.close();
    serve.stop();
    await serve.exited;
  }
  for (let n = 0; n < 20; n++) {
    const { serve, page, call } = await openCore();
    await emulator.reset();
    await emulator.script({
      content: {
        perceived: '',
        corrected: `She goes to school ${n} times a week.`,
        errors: [{ original: 'go', fixed: 'goes', category: 'grammar', explanation: 'Third person singular takes -s.' }],
        confidence: 0.9,
        suggestions: [`She attends school ${n} times a week.`],
      },
      delayMs: Math.floor(next() * 600),
    });
    await call('test.setSelection', { text: `She go to school ${n} times a week.` });
    page.evaluate(() => window.lumetra.invoke('test.hotkey', { action: 'correct' })).catch(() => {});
    // A random moment of the run: before the request, while it is answered, while the result is stored, after.
    const pause = Math.floor(next() * 800);
    if (n === 0) {
      // The first run is killed once its correction is stored, however slow the machine: the checks below
      // always have one to look at.
      const deadline = Date.now() + 30000;
      while (database('SELECT count(*) FROM corrections')[0][0] < 1) {
        assert.ok(Date.now() < deadline, 'the first correction was never stored');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    } else {
      await new Promise((resolve) => setTimeout(resolve, pause));
    }
    serve.kill('SIGKILL');
    await serve.exited;
    await page.close();
  }
  // A normal start (its repairs included) and end, as the user's next session would have.
  const { serve, page } = await openCore();
  await page.close();
  serve.stop();
  await serve.exited;

  assert.deepEqual(database('PRAGMA integrity_check'), [['ok']]);
  assert.deepEqual(database('PRAGMA foreign_key_check'), []);
  const stored = database('SELECT count(*) FROM corrections')[0][0];
  console.log(`${stored} of 20 corrections stored`);
  const { readFileSync } = await import('node:fs');
  const log = readFileSync(join(scratch.dir, 'logs', 'Lumetra.log'), 'utf8');
  assert.ok(stored >= 1, `the correction stored before its kill is gone\n${log.slice(-3000)}`);
  assert.deepEqual(
    database(`SELECT c.id, (SELECT count(*) FROM correction_errors e WHERE e.correction_id = c.id),
                     (SELECT count(*) FROM correction_suggestions s WHERE s.correction_id = c.id)
              FROM corrections c`).filter(([, errors, suggestions]) => errors !== 1 || suggestions !== 1),
    [],
    'a correction was stored without its mistake or its suggestion',
  );
});
