// Signing in, in Chromium against the real core (serve mode) and the cloud emulator: the onboarding's
// account mode with the e-mail code, the account row and sync block, the resend countdown, and the
// e-mail link coming back as a lumetra:// callback.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { findingsInEveryLook, invoke, launchBrowser, scratchDir, startCloud, startServe } from './harness.mjs';

let scratch, cloud, llm, serve, browser, page;
const errors = [];
const shot = (name) =>
  page.waitForTimeout(300).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-account-${name}.png`) }));
const value = (name, args) => invoke(page, name, args);
const control = (path, body) => cloud.control(path, body);
const lastMail = async () => (await control('mails')).mails.at(-1);
const open = () => page.goto(`${serve.base}/?token=${serve.token}&window=main`);

// The screen meets the bar in both languages and both themes at the main window's size.
async function checkScreen(name) {
  assert.deepEqual(await findingsInEveryLook(page, name, shot), []);
}

const firstPort = (child) =>
  new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => line.startsWith('PORT ') && resolve(Number(line.slice(5))));
    child.on('exit', (code) => reject(new Error(`emulator exited with ${code}`)));
  });

before(async () => {
  scratch = scratchDir();
  cloud = await startCloud();
  // The hosted proxy's balance comes from the model-service emulator, so nothing leaves the machine.
  llm = spawn('python3', [join(process.env.LUMETRA_SOURCE_DIR, 'testing/llm/emulator.py'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const llmPort = await firstPort(llm);
  const endpoints = join(scratch.dir, 'endpoints.json');
  writeFileSync(endpoints, JSON.stringify({
      supabaseUrl: cloud.base,
      supabasePublishableKey: cloud.publishableKey,
      webSiteHost: 'https://lumetra.dev',
      proxyBaseUrl: `http://127.0.0.1:${llmPort}/v1`,
      openRouterBaseUrl: `http://127.0.0.1:${llmPort}/api/v1`,
    }));
  serve = await startServe(join(scratch.dir, 'data'), ['--endpoints', endpoints]);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  page.on('pageerror', (e) => errors.push(e.message));
});

after(async () => {
  await browser?.close();
  serve?.stop();
  cloud?.stop();
  llm?.kill();
  scratch?.remove();
});

test('onboarding signs in with the e-mail code and Settings shows the account', async () => {
  await open();
  await page.getByRole('button', { name: 'Get started' }).click();
  await page.getByRole('heading', { name: 'Connect your account.' }).waitFor();
  await checkScreen('onboarding-account');
  await page.getByLabel('Email').fill(' Learner@Example.com');
  await page.getByRole('button', { name: 'Send me a link' }).click();
  await page.getByRole('heading', { name: 'Check your email.' }).waitFor();
  assert.ok(await page.getByText('Learner@Example.com').isVisible(), 'the address as typed');
  const mail = await lastMail();
  assert.equal(mail.to, 'learner@example.com');

  const codeField = page.getByLabel('Email code');
  const verify = page.getByRole('button', { name: 'Verify code' });
  await codeField.fill(mail.code.slice(0, 5));
  // Five digits are not a code.
  await page.getByRole('button', { name: 'Verify code', disabled: true }).waitFor();
  await codeField.fill(mail.code);
  await checkScreen('onboarding-code');
  await verify.click();
  // Signed in without profiles in the account: on to the languages.
  await page.getByRole('heading', { name: 'What are you learning?' }).waitFor();
  await page.locator('.add-language .menu-button').click();
  await page.getByRole('menuitem', { name: 'German', exact: true }).click();
  await page.getByRole('button', { name: 'Start writing' }).click();
  await page.locator('.frame').waitFor();

  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByText('learner@example.com').waitFor();
  await page.getByText('Signed in · syncing enabled').waitFor();
  await page.getByText('1,000 tokens left').waitFor();
  await value('sync.runSync');
  await page.getByText('Last synced: Just now').waitFor();
  await checkScreen('settings-signed-in');
  // The profile went up to the account.
  const rows = await control('sql', { sql: 'SELECT lang_code FROM language_profiles' });
  assert.deepEqual(rows.rows, [{ lang_code: 'de' }]);
});

test('signed out: the same address counts down; an expired link is reported; the e-mail link signs in another account', async () => {
  await page.getByRole('button', { name: 'Log out' }).click();
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Sign in to sync' });
  await dialog.waitFor();
  await dialog.getByLabel('Email').fill('learner@example.com');
  const countdown = dialog.getByRole('button', { name: /^Try again in 0:[0-5]\d$/ });
  await countdown.waitFor();
  assert.ok(await countdown.isDisabled());
  const first = await countdown.innerText();
  // The countdown moves: another second is shown.
  await dialog.getByRole('button', { name: /^Try again in 0:[0-5]\d$/ }).filter({ hasNotText: first }).waitFor();
  await checkScreen('dialog-countdown');

  // Escape closes and the dialog opens again empty.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  assert.equal(await dialog.getByLabel('Email').inputValue(), '');

  // An expired link shows its message in the open dialog.
  await page.evaluate(() => window.lumetra.emit('deep-link', 'lumetra://auth/callback#error=access_denied&error_code=otp_expired'));
  await dialog.getByRole('alert').filter({ hasText: 'This link or code has expired or was already used.' }).waitFor();
  await shot('dialog-expired');

  await dialog.getByLabel('Email').fill('second@example.com');
  await dialog.getByRole('button', { name: 'Send me a link' }).click();
  await page.getByRole('dialog', { name: 'Check your email' }).waitFor();
  await checkScreen('dialog-code');
  const mail = await lastMail();
  // The browser follows the link to the web page, which hands its query on to the application.
  const answer = await fetch(mail.link, { redirect: 'manual' });
  const location = new URL(answer.headers.get('location'));
  assert.equal(location.origin + location.pathname, 'https://lumetra.dev/auth/callback');
  const callback = `lumetra://auth/callback${location.search}`;
  // Delivered twice (as at start-up and by a second launch): exchanged once.
  await page.evaluate((url) => window.lumetra.emit('deep-link', url), callback);
  await page.evaluate((url) => window.lumetra.emit('deep-link', [url]), callback);
  await page.getByRole('dialog').waitFor({ state: 'hidden' });
  const state = await value('auth.getState');
  assert.equal(state.user.email, 'second@example.com');
  const exchanges = (await control('requests')).requests.filter((r) => r.path === '/auth/v1/token');
  assert.equal(exchanges.length, 1);
  // Another account on this database: the local data goes, and with no profile the onboarding returns.
  await page.getByRole('heading', { name: 'Learn by writing.' }).waitFor();
  assert.deepEqual((await value('profiles.getState')).profiles, []);
  assert.deepEqual(errors, []);
});
