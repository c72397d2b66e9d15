// Leaving an account without losing work, in Chromium against the real core (serve mode) and the cloud
// emulator: Log out first uploads what is pending and, when that fails, says how much would stay behind and
// offers "Sign out anyway"; another account signing in over such changes asks before removing them.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { dbValue, findingsInEveryLook, invoke, openApp, scratchDir, startCloud, startEmulator } from './harness.mjs';

const first = 'leaving-learner@example.com';
const second = 'next-learner@example.com';
let scratch, dataDir, cloud, llm, app, page;
const errors = [];
const shot = (name) => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-account-sign-out-${name}.png`) });

async function until(check, what, ms = 20000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
const syncIdle = async () => !(await invoke(page, 'sync.getState')).isSyncing;
const accountBlock = () => page.locator('.block').filter({ has: page.locator('.account-row') });
const cloudGaps = async (email) =>
  Number((await cloud.sql('SELECT count(*) AS n FROM vocabulary_gaps WHERE owner = (SELECT id FROM auth.users WHERE email = %s)', [email]))[0].n);
// The next uploads of saved words fail on the server.
const failWordUploads = (times) =>
  cloud.control('faults', {
    faults: [{ path: '/rest/v1/vocabulary_gaps', method: 'POST', status: 503, times, body: { message: 'unavailable' } }],
  });

async function signIn(email) {
  await invoke(page, 'auth.signInWithMagicLink', { email });
  const mail = (await cloud.control('mails')).mails.at(-1);
  await invoke(page, 'auth.verifyOtp', { code: mail.code });
}

async function openSettings() {
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await accountBlock().waitFor();
}

before(async () => {
  scratch = scratchDir();
  dataDir = join(scratch.dir, 'data');
  cloud = await startCloud();
  llm = await startEmulator(scratch.dir);
  const endpoints = join(scratch.dir, 'endpoints-cloud.json');
  writeFileSync(endpoints, JSON.stringify({
    ...JSON.parse(readFileSync(llm.endpoints, 'utf8')),
    supabaseUrl: cloud.base,
    supabasePublishableKey: cloud.publishableKey,
    webSiteHost: 'https://lumetra.dev',
  }));
  // Each account already holds a profile, so signing in leads to the main window.
  for (const [email, id] of [[first, 'cloud-de-1'], [second, 'cloud-de-2']]) {
    const userId = (await cloud.control('session', { email })).user.id;
    await cloud.sql(
      "INSERT INTO language_profiles (id, owner, lang_code, level, explanation_lang, created_at) VALUES (%s, %s, 'de', 'B1', 'en', now())",
      [id, userId],
    );
  }
  app = await openApp(dataDir, ['--endpoints', endpoints]);
  page = app.main;
  await page.setViewportSize({ width: 800, height: 600 });
  page.on('pageerror', (e) => errors.push(e.message));
  await signIn(first);
  await page.locator('.frame').waitFor();
  await until(syncIdle, 'the sign-in sync');
});

after(async () => {
  await app?.close();
  cloud?.stop();
  llm?.stop();
  scratch?.remove();
});

test('after a failed upload, Log out names what is left and offers "Sign out anyway"', async () => {
  await invoke(page, 'test.saveGap', { kind: 'gap', queryText: 'der Tisch', translation: 'table' });
  await invoke(page, 'test.saveGap', { kind: 'gap', queryText: 'der Stuhl', translation: 'chair' });
  await openSettings();
  // Both words travel at once, so both uploads fail.
  await failWordUploads(2);
  await accountBlock().getByRole('button', { name: 'Log out' }).click();
  await accountBlock().getByText("2 changes haven't reached the cloud yet. If you sign out now, they stay on this device until you sign in again.").waitFor();
  assert.equal((await invoke(page, 'auth.getState')).isAuthenticated, true, 'still signed in');
  assert.deepEqual(await findingsInEveryLook(page, 'sign-out-failed', shot), []);

  await accountBlock().getByRole('button', { name: 'Sign out anyway' }).click();
  await page.getByText('Not signed in').waitFor();
  assert.equal(dbValue(dataDir, "SELECT count(*) FROM vocabulary_gaps WHERE sync_status = 'pending'"), '2', 'kept on the device');
  assert.equal(await cloudGaps(first), 0);
});

test('another account signing in over unsynced changes asks first, naming how many', async () => {
  await signIn(second);
  const dialog = page.getByRole('dialog', { name: 'Changes from the previous account' });
  await dialog
    .getByText(`This device holds 2 changes of the account that was signed in before, not yet saved to its cloud. Continuing as ${second} removes them from this device.`)
    .waitFor();
  assert.equal(dbValue(dataDir, 'SELECT count(*) FROM vocabulary_gaps'), '2', 'nothing removed before the answer');
  assert.deepEqual(await findingsInEveryLook(page, 'switch-dialog', shot), []);

  // Closing decides nothing: the sync block keeps asking.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  await page.locator('.sync-block').getByText('2 changes from the previous account are waiting for your decision.').waitFor();
  assert.equal(dbValue(dataDir, 'SELECT count(*) FROM vocabulary_gaps'), '2');
  await page.locator('.sync-block').getByRole('button', { name: 'Decide' }).click();
  await dialog.getByRole('button', { name: 'Remove them and continue' }).click();
  await dialog.waitFor({ state: 'hidden' });
  await until(async () => dbValue(dataDir, 'SELECT count(*) FROM vocabulary_gaps') === '0', 'the emptied device');
  await until(syncIdle, 'the second account sync');
  assert.equal(await cloudGaps(second), 0, "nothing of the first account reached the second's cloud");
});

test('Log out uploads what is pending before signing out, showing how far it got', async () => {
  await page.locator('.frame').waitFor();
  for (const [queryText, translation] of [['die Lampe', 'lamp'], ['das Bett', 'bed'], ['die Uhr', 'clock']])
    await invoke(page, 'test.saveGap', { kind: 'gap', queryText, translation });
  await openSettings();
  await cloud.control('faults', { faults: [{ path: '/rest/v1/vocabulary_gaps', method: 'POST', delayMs: 1500, times: 3 }] });
  await accountBlock().getByRole('button', { name: 'Log out' }).click();
  await accountBlock().getByText(/^Uploading your changes before signing out… [0-3] of 3$/).waitFor();
  await shot('sign-out-uploading');
  await page.getByText('Not signed in').waitFor();
  assert.equal(await cloudGaps(second), 3);
  assert.equal(dbValue(dataDir, "SELECT count(*) FROM vocabulary_gaps WHERE sync_status = 'pending'"), '0');
  assert.deepEqual(errors, []);
});
