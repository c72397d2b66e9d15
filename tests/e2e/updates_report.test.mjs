// Problem reports and the Logs section in Chromium against the real core (serve mode) and the proxy emulator.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { findingsInEveryLook, launchBrowser, scratchDir, startServe } from './harness.mjs';

let scratch, serve, browser, page, emulator, proxy;
const errors = [];
const shot = (name) => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-report-${name}.png`) });
const call = (cmd, args = {}) => page.evaluate(({ cmd, args }) => window.lumetra.invoke(cmd, args), { cmd, args });
const control = (path, body) =>
  fetch(`${proxy}/_control/${path}`, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
const feedbackRequests = async () => (await control('requests')).requests.filter((r) => r.route === 'feedback');

function startEmulator() {
  const child = spawn('python3', [join(process.env.LUMETRA_SOURCE_DIR, 'testing/llm/emulator.py'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) resolve({ child, base: `http://127.0.0.1:${m[1]}` });
    });
  });
}

async function findingsEverywhere(label) {
  assert.deepEqual(await findingsInEveryLook(page, label, shot), []);
}

before(async () => {
  scratch = scratchDir();
  emulator = await startEmulator();
  proxy = emulator.base;
  await control('config', { tokens: ['token-1'] });
  writeFileSync(join(scratch.dir, 'endpoints.json'), JSON.stringify({ proxyBaseUrl: `${proxy}/v1` }));
  serve = await startServe(scratch.dir, ['--endpoints', join(scratch.dir, 'endpoints.json')]);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
  await call('profiles.addProfile', { langCode: 'en', level: 'B1' });
  await page.getByRole('button', { name: 'Settings' }).first().click();
});

after(async () => {
  await browser?.close();
  serve?.stop();
  emulator?.child.kill('SIGTERM');
  scratch?.remove();
});

const dialog = () => page.getByRole('dialog');

test('signed out, the dialog offers sign-in and comes back with the message once signed in', async () => {
  const section = page.locator('[data-settings-section="feedback"]');
  await section.getByText('Something broken or confusing?').waitFor();
  await section.getByRole('button', { name: 'Report a problem' }).click();
  await dialog().getByRole('heading', { name: 'Sign in to send feedback' }).waitFor();
  await dialog().getByText('Reporting a problem sends it to us under your account.').waitFor();
  await findingsEverywhere('signed-out');
  await dialog().getByRole('button', { name: 'Sign in' }).click();
  // The sign-in dialog takes its place; this test signs in through a stand-in account instead.
  await page.getByRole('dialog', { name: 'Sign in to sync' }).waitFor();
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });

  await call('test.setAccount', { token: 'token-1', email: 'learner@example.test' });
  await dialog().getByRole('heading', { name: 'Report a problem' }).waitFor();
  assert.equal(await dialog().getByLabel('Contact email (optional)').inputValue(), 'learner@example.test');
});

test('the form: focus, Enter and Shift+Enter, the too-long answer, then success', async () => {
  const field = dialog().getByLabel('What went wrong?');
  assert.ok(await field.evaluate((el) => el === document.activeElement), 'the message field has the focus');
  assert.ok(await dialog().getByRole('button', { name: 'Send report' }).isDisabled());
  await page.keyboard.type('First line');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('second line');
  assert.equal(await field.inputValue(), 'First line\nsecond line');
  assert.ok(await dialog().getByRole('switch', { name: /Attach logs/ }).isChecked());
  await findingsEverywhere('form');

  // The server's 413 reads as too long, even for a short message; the message stays.
  await control('config', { feedbackStep: { status: 413 } });
  await dialog().getByRole('button', { name: 'Send report' }).click();
  await dialog().getByRole('alert').filter({ hasText: 'That message is too long to send.' }).waitFor();
  assert.equal(await field.inputValue(), 'First line\nsecond line');

  await control('config', { feedbackStep: null });
  await dialog().getByRole('button', { name: 'Send report' }).click();
  await dialog().getByRole('heading', { name: 'Thanks — report sent' }).waitFor();
  // The serve log has ordinary lines and no diagnostic records: no logs, and the notice says so.
  await dialog().getByText('The report was sent without some diagnostics').waitFor();
  const sent = await feedbackRequests();
  const body = sent[sent.length - 1].body;
  assert.equal(body.message, 'First line\nsecond line');
  assert.equal(body.email, 'learner@example.test');
  assert.equal(body.logs, undefined);
  assert.equal(body.metadata.appVersion, '0.7.1');
  assert.equal(body.metadata.locale, 'en');
  assert.equal(sent[sent.length - 1].authorization, 'Bearer token-1');
  await findingsEverywhere('success');
  await dialog().getByRole('button', { name: 'Done' }).click();
  await dialog().waitFor({ state: 'detached' });
  // Focus went back to the button that opened the dialog chain.
  await page.locator('[data-settings-section="feedback"]').getByRole('button', { name: 'Report a problem' }).click();
  assert.equal(await dialog().getByLabel('What went wrong?').inputValue(), '', 'a sent message is not kept');
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  assert.ok(await page.getByRole('button', { name: 'Report a problem' }).evaluate((el) => el === document.activeElement), 'focus returned');
});

test('the Logs section shows, copies and refreshes the log', async () => {
  const section = page.locator('[data-settings-section="logs"]');
  await section.getByRole('button', { name: 'Show' }).click();
  const text = section.locator('pre');
  await text.filter({ hasText: 'app' }).waitFor();
  assert.match(await text.innerText(), /\[(INFO|WARN)\]/);
  await section.getByRole('button', { name: 'Copy' }).click();
  await section.getByRole('button', { name: 'Copied!' }).waitFor();
  await section.getByRole('button', { name: 'Copy' }).waitFor({ timeout: 3000 });
  await section.getByRole('button', { name: 'Refresh' }).click();
  await section.getByRole('button', { name: 'Refresh' }).waitFor();
  await text.scrollIntoViewIfNeeded();
  await findingsEverywhere('logs');
  await section.getByRole('button', { name: 'Hide' }).click();
  assert.equal(await section.locator('pre').count(), 0);
  assert.deepEqual(errors, []);
});
