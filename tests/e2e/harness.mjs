// Shared pieces of the browser and desktop tests: the app in serve mode and Debian's Chromium.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const root = process.env.LUMETRA_SOURCE_DIR;
const binary = join(process.env.LUMETRA_BINARY_DIR, 'bin', 'lumetra');
const require = createRequire(join(root, 'src', 'ui', 'package.json'));
const { chromium } = require('playwright-core');

export function scratchDir() {
  const dir = mkdtempSync(join(tmpdir(), 'lumetra-e2e-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Starts `lumetra --serve` (with extra arguments such as --endpoints; from the build tree unless `executable`
// names another copy) and resolves with the base URL and token it prints.
export function startServe(dataDir, extraArgs = [], { executable = binary } = {}) {
  const child = spawn(executable, ['--serve', '127.0.0.1:0', '--data-dir', dataDir, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`serve did not start:\n${output}`)), 15000);
    const onData = (chunk) => {
      output += chunk;
      const m = /serve: (http:\/\/[^/]+)\/\?token=([0-9a-f]+)/.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve({
          base: m[1],
          token: m[2],
          output: () => output,
          pid: child.pid,
          stop: () => child.kill('SIGTERM'),
          kill: (signal) => child.kill(signal),
          exited: new Promise((done) => (child.exitCode !== null || child.signalCode !== null ? done() : child.once('exit', () => done()))),
        });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => reject(new Error(`serve exited with ${code}:\n${output}`)));
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.LUMETRA_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

// What every screen must meet, checked where a test has it on screen: no serious or critical axe-core violation
// and nothing wider than its box (the page and every element that scrolls). Returns the findings as text lines.
export async function screenFindings(page) {
  // A theme or language switch starts colour transitions; contrast measured mid-way is neither look.
  await page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))),
  );
  await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.impact} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  const overflow = await page.evaluate(() => {
    const wide = [];
    const root = document.scrollingElement;
    if (root.scrollWidth > root.clientWidth) wide.push(`page ${root.scrollWidth} > ${root.clientWidth}`);
    for (const el of document.querySelectorAll('*')) {
      const style = getComputedStyle(el);
      if (!/(auto|scroll)/.test(style.overflowX) || el.clientWidth === 0) continue;
      if (el.scrollWidth > el.clientWidth + 1) {
        wide.push(`${el.tagName.toLowerCase()}.${el.className} ${el.scrollWidth} > ${el.clientWidth}`);
      }
    }
    return wide;
  });
  return [...violations, ...overflow.map((o) => `overflow ${o}`)];
}

// The model service emulator on a free loopback port, and an endpoints file pointing the app at it
// (pass `--endpoints`, file to startServe). `script(...steps)` queues replies; `rules(...rules)` answers every
// request containing a rule's `match` text with its `reply` (before the queue; none clears them); `requests()` lists what arrived;
// `config(values)` sets the emulator's configuration (such as the local-server dialect), `base` is its URL.
export async function startEmulator(dir) {
  const { writeFileSync } = await import('node:fs');
  const child = spawn('python3', [join(root, 'testing', 'llm', 'emulator.py'), '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`emulator did not start:\n${output}`)), 10000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const m = /^PORT (\d+)/m.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`emulator exited with ${code}:\n${output}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const endpoints = join(dir, 'endpoints.json');
  writeFileSync(endpoints, JSON.stringify({ openRouterBaseUrl: `${base}/api/v1`, proxyBaseUrl: `${base}/v1` }));
  const control = async (path, body) => {
    const response = await fetch(`${base}/_control/${path}`, body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    if (!response.ok) throw new Error(`emulator ${path}: ${response.status}`);
    return response.json();
  };
  return {
    base,
    endpoints,
    config: (values) => control('config', values),
    script: (...replies) => control('script', { replies }),
    rules: (...rules) => control('rules', { rules }),
    requests: () => control('requests'),
    reset: () => control('reset', {}),
    stop: () => child.kill('SIGTERM'),
  };
}

// Calls a core command from PAGE and resolves with its value; a command that fails fails the test with its error.
export async function invoke(page, name, args = {}) {
  const r = await page.evaluate(
    ({ name, args }) => window.lumetra.invoke(name, args).then((v) => ({ v }), (e) => ({ e: e.message })),
    { name, args },
  );
  assert.equal(r.e, undefined, `${name} failed: ${r.e}`);
  return r.v;
}

// The first column of the first row SQL yields in the database of the app whose data directory is DIR, as text.
export function dbValue(dir, sql) {
  const query = 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])';
  return execFileSync('python3', ['-c', query, join(dir, 'config', 'lumetra.db'), sql]).toString().trim();
}

// The app in serve mode on the data directory DIR (with extra arguments such as --endpoints), a browser, and the
// main window's page (of the given viewport, else the browser's default) once the core's bridge is up, with the
// page's script errors collected in `errors`. `close()` ends the browser and the app.
export async function openApp(dir, extraArgs = [], { viewport } = {}) {
  const serve = await startServe(dir, extraArgs);
  let browser;
  const close = async () => {
    await browser?.close();
    serve.stop();
  };
  try {
    browser = await launchBrowser();
    const main = await browser.newPage(viewport ? { viewport } : {});
    const errors = [];
    main.on('pageerror', (e) => errors.push(e.message));
    await main.goto(`${serve.base}/?token=${serve.token}&window=main`);
    await main.waitForFunction(() => window.lumetra);
    return { serve, browser, main, errors, close };
  } catch (e) {
    await close();
    throw e;
  }
}

// The main window at its default size on a fresh data directory, against the model emulator; given `key`, the
// user's own key is stored and preferred. `close()` ends everything and removes the directory.
export async function openMainWithModel({ key } = {}) {
  const scratch = scratchDir();
  let emulator, app;
  const close = async () => {
    await app?.close();
    emulator?.stop();
    scratch.remove();
  };
  try {
    emulator = await startEmulator(scratch.dir);
    app = await openApp(scratch.dir, ['--endpoints', emulator.endpoints], { viewport: { width: 800, height: 600 } });
    if (key) {
      await invoke(app.main, 'save_api_key', { key });
      await invoke(app.main, 'settings.set', { key: 'preferOwnKey', value: true });
    }
    return { scratch, emulator, serve: app.serve, page: app.main, errors: app.errors, close };
  } catch (e) {
    await close();
    throw e;
  }
}

// Sets the interface language through the core from FROM (a main-window page) and waits until PAGE shows it.
export async function setLanguage(page, code, from = page) {
  await invoke(from, 'i18n.setLanguage', { code });
  await page.waitForFunction((code) => document.documentElement.lang === code, code);
}

// Every screen check in both interface languages and both themes, with a screenshot of each look; the page is
// left in English and light even when a check throws. Returns the findings labelled with the look they were
// seen in. The language is set from `from` (a main-window page) for pages that may not set it themselves.
export async function findingsInEveryLook(page, label, shot, { from = page } = {}) {
  const found = [];
  try {
    for (const lang of ['en', 'ru']) {
      await setLanguage(page, lang, from);
      for (const theme of ['light', 'dark']) {
        await page.evaluate((theme) => (document.documentElement.dataset.theme = theme), theme);
        for (const f of await screenFindings(page)) found.push(`${label} ${lang} ${theme}: ${f}`);
        await shot(`${label}-${lang}-${theme}`);
      }
    }
  } finally {
    await setLanguage(page, 'en', from);
    await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
  }
  return found;
}

// The cloud backend emulator (over its own PostgreSQL) on a free loopback port. `control(path, body?)` reaches its
// test routes; `stop()` closes its input, which ends it and its database.
export async function startCloud() {
  const child = spawn('/usr/bin/python3', [join(root, 'testing', 'cloud', 'emulator.py'), '--port', '0'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`cloud emulator did not start:\n${output}`)), 60000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const m = /^PORT (\d+)/m.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`cloud emulator exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const control = async (path, body) => {
    const response = await fetch(`${base}/_control/${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
    const value = await response.json();
    if (!response.ok) throw new Error(`cloud ${path}: ${response.status} ${JSON.stringify(value)}`);
    return value;
  };
  return {
    base,
    publishableKey: 'sb_publishable_test_key_for_the_loopback_emulator',
    control,
    sql: async (sql, params) => (await control('sql', { sql, params })).rows,
    stop: () => child.stdin.end(),
  };
}
