// The logs window's page in Chromium against the real core (serve mode).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, scratchDir, startServe } from './harness.mjs';

let scratch, serve, browser;

before(async () => {
  scratch = scratchDir();
  mkdirSync(join(scratch.dir, 'logs'), { recursive: true });
  writeFileSync(join(scratch.dir, 'logs', 'Lumetra_2020-01-01_00-00-00.log'), '[2020-01-01][00:00:00][lumetra][INFO] [app] archived line\n');
  serve = await startServe(scratch.dir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  serve?.stop();
  scratch?.remove();
});

test('shows the file, then live records with their level; permissions hold', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${serve.base}/?token=${serve.token}&window=logs`);

  await page.getByRole('heading', { name: 'Logs' }).waitFor();
  // The archive comes first, then the current file with the start-up lines.
  await page.getByText('[app] archived line', { exact: false }).waitFor();
  await page.getByText('[app] tray icon initialized', { exact: false }).waitFor();
  const text = await page.locator('.logs-lines').innerText();
  assert.ok(text.indexOf('archived line') < text.indexOf('tray icon initialized'));

  // A live warning from another window appears as [WARN] with the warning style.
  const main = await browser.newPage();
  await main.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await main.waitForFunction(() => window.lumetra);
  await main.evaluate(() => window.lumetra.invoke('log.write', { channel: 'e2e', level: 'warn', message: 'watch \u001b[31mout\u001b[0m' }));
  const live = page.locator('.log-line.level-warn', { hasText: '[e2e] watch out' });
  await live.waitFor();
  assert.equal(await live.innerText(), '[WARN] [e2e] watch out');

  // A theme chosen in the main window reaches the open logs window at once, and back.
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  for (const preference of ['dark', 'light']) {
    await main.evaluate((value) => window.lumetra.invoke('localStorage.setItem', { key: 'lumetra.theme', value }), preference);
    await page.waitForFunction((value) => document.documentElement.dataset.theme === value, preference);
    assert.equal(await theme(), preference);
  }

  // Tab past the last control comes back to the first, and Shift+Tab before the first goes to the last.
  const focused = () => page.evaluate(() => document.activeElement?.className ?? '');
  await page.locator('.logs-lines').focus();
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'logs-filter');
  await page.keyboard.press('Shift+Tab');
  assert.match(await focused(), /^logs-lines/);

  // The logs page may only read logs.
  const refused = await page.evaluate(() => window.lumetra.invoke('set_tray_status', { status: 'idle' }).then(() => 'ok', (e) => e.message));
  assert.equal(refused, 'command set_tray_status is not allowed in the logs window');

  // Wrap toggles line wrapping; Refresh reloads.
  await page.getByLabel('Wrap').check();
  assert.ok(await page.locator('.logs-lines.wrap').count());
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.getByText('[app] tray icon initialized', { exact: false }).waitFor();
  await page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, 'e2e-logs-page.png') });
  assert.deepEqual(errors, []);
});

test('nothing is served without the token, and the channel checks the origin', async () => {
  const plain = await fetch(`${serve.base}/index.html`);
  assert.equal(plain.status, 403);
  const wrong = await fetch(`${serve.base}/index.html?token=deadbeef`);
  assert.equal(wrong.status, 403);
  const good = await fetch(`${serve.base}/index.html?token=${serve.token}`);
  assert.equal(good.status, 200);

  // A page from another origin holding the token still cannot open the channel.
  const page = await browser.newPage();
  await page.goto('about:blank');
  const outcome = await page.evaluate(
    ({ url }) =>
      new Promise((resolve) => {
        const ws = new WebSocket(url);
        ws.onopen = () => resolve('open');
        ws.onerror = () => resolve('refused');
      }),
    { url: `${serve.base.replace('http', 'ws')}/channel?token=${serve.token}&window=main` },
  );
  assert.equal(outcome, 'refused');
});
