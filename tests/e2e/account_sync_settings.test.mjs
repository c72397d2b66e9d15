// The sync as a signed-in learner meets it, in Chromium against the real core (serve mode) and the cloud
// emulator: opening Practice brings what another device saved, the Settings sync block's schema notice and
// re-push, and "Buy credits" handing the checkout to the system opener.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { dbValue, findingsInEveryLook, invoke, openApp, scratchDir, startCloud, startEmulator } from './harness.mjs';

const email = 'sync-learner@example.com';
let scratch, dataDir, cloud, llm, app, page, userId;
const errors = [];
const shot = (name) => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-account-sync-${name}.png`) });

// Waits for a condition that is read from outside the page (the database, the cloud, the core).
async function until(check, what, ms = 20000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
const uploads = async () => (await cloud.control('requests')).requests.filter((r) => r.method === 'POST' && r.path.startsWith('/rest/v1/'));
const syncIdle = async () => !(await invoke(page, 'sync.getState')).isSyncing;
const syncBlock = () => page.locator('.sync-block');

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
  // The account already holds a German profile, uploaded by another device.
  userId = (await cloud.control('session', { email })).user.id;
  await cloud.sql(
    "INSERT INTO language_profiles (id, owner, lang_code, level, explanation_lang, created_at) VALUES ('cloud-de', %s, 'de', 'B1', 'en', now())",
    [userId],
  );
  app = await openApp(dataDir, ['--endpoints', endpoints]);
  page = app.main;
  await page.setViewportSize({ width: 800, height: 600 });
  page.on('pageerror', (e) => errors.push(e.message));
  await invoke(page, 'auth.signInWithMagicLink', { email });
  const mail = (await cloud.control('mails')).mails.at(-1);
  await invoke(page, 'auth.verifyOtp', { code: mail.code });
  // The sign-in's sync brings the profile, and with it the main window instead of the onboarding.
  await page.locator('.frame').waitFor();
});

after(async () => {
  await app?.close();
  cloud?.stop();
  llm?.stop();
  scratch?.remove();
});

test('opening Practice syncs: a word another device saved arrives in the database', async () => {
  await until(syncIdle, 'the sign-in sync');
  await cloud.sql(
    "INSERT INTO vocabulary_gaps (owner, profile_id, query_text, query_lang, translation, target_lang, created_at) VALUES (%s, 'cloud-de', 'der Baum', 'de', 'tree', 'en', now())",
    [userId],
  );
  const word = "SELECT count(*) FROM vocabulary_gaps g JOIN language_profiles p ON p.id = g.profile_id WHERE g.query_text = 'der Baum' AND p.remote_id = 'cloud-de' AND g.sync_status = 'synced'";
  assert.equal(dbValue(dataDir, word), '0');
  await page.getByRole('button', { name: 'Practice' }).click();
  await until(() => dbValue(dataDir, word) === '1', 'the word from the cloud');
  await until(syncIdle, 'the Practice sync');
  assert.equal((await invoke(page, 'sync.getState')).lastError, null);

  // Opened again, the session practises the word; the sync that opening started leaves the session alone.
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const runs = (await cloud.control('requests')).requests.length;
  await page.getByRole('button', { name: 'Practice' }).click();
  await page.getByRole('button', { name: 'Show answer' }).waitFor();
  await until(async () => (await cloud.control('requests')).requests.length > runs && (await syncIdle()), 'the second Practice sync');
  assert.equal((await invoke(page, 'practice.getState')).phase, 'exercise');
  assert.ok(await page.getByRole('button', { name: 'Show answer' }).isVisible(), 'the card is still shown');
  assert.ok(await page.getByText(/der Baum|tree/).first().isVisible(), 'the card is the word from the cloud');
});

test('a schema without a column the device sends: the notice, no re-push, and Retry once repaired', async () => {
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await syncBlock().getByText('Last synced: Just now').waitFor();
  await cloud.sql('ALTER TABLE vocabulary_gaps DROP COLUMN context');
  await invoke(page, 'test.saveGap', { kind: 'gap', queryText: 'die Tür', translation: 'door' });
  await syncBlock().getByRole('button', { name: 'Sync now' }).click();
  const notice = syncBlock().getByText('The server needs a schema update. Your changes are safe; repair the server, then retry.');
  await notice.waitFor();
  // The new word, and what practising the other one wrote.
  await syncBlock().getByText(/^\d+ pending changes?$/).waitFor();
  assert.equal(await syncBlock().getByRole('button', { name: 'Re-push all data' }).count(), 0, 're-push is hidden');
  assert.equal((await invoke(page, 'sync.getState')).lastError.code, 'PGRST204');
  assert.deepEqual(await findingsInEveryLook(page, 'settings-sync-schema', shot), []);

  await cloud.sql('ALTER TABLE vocabulary_gaps ADD COLUMN context text');
  await syncBlock().getByRole('button', { name: 'Retry' }).click();
  await notice.waitFor({ state: 'hidden' });
  await syncBlock().getByRole('button', { name: 'Re-push all data' }).waitFor();
  assert.equal(await syncBlock().getByText(/pending change/).count(), 0);
  assert.deepEqual(await cloud.sql("SELECT translation FROM vocabulary_gaps WHERE query_text = 'die Tür'"), [{ translation: 'door' }]);
});

test('re-push asks for a second press, lapses after five seconds, and then uploads every row once', async () => {
  const repush = syncBlock().getByRole('button', { name: 'Re-push all data' });
  const confirm = syncBlock().getByRole('button', { name: 'Tap again to confirm' });
  const before = (await uploads()).length;
  await repush.click();
  await confirm.waitFor();
  await shot('settings-sync-confirm');
  // Left alone, the confirmation lapses and nothing was sent.
  await repush.waitFor({ timeout: 10000 });
  assert.equal((await uploads()).length, before);

  await repush.click();
  await confirm.click();
  await repush.waitFor();
  await until(syncIdle, 'the re-push');
  const tables = ['language_profiles', 'corrections', 'vocabulary_gaps', 'correction_errors', 'correction_suggestions', 'exercise_materials', 'exercise_progress', 'exercise_reviews'];
  const rows = Number(dbValue(dataDir, `SELECT ${tables.map((t) => `(SELECT count(*) FROM ${t})`).join(' + ')}`));
  const sent = (await uploads()).slice(before);
  assert.equal(sent.length, rows, 'one upload per local row');
  assert.ok(sent.every((r) => r.status === 200), 'every row updated its cloud row');
  assert.equal(dbValue(dataDir, "SELECT count(*) FROM vocabulary_gaps WHERE sync_status = 'pending'"), '0');
  await syncBlock().getByText('Last synced: Just now').waitFor();
  assert.deepEqual(await findingsInEveryLook(page, 'settings-sync', shot), []);
});

test('"Buy credits" hands the checkout to the system opener and the window stays where it is', async () => {
  const url = page.url();
  await page.getByRole('button', { name: 'Buy credits' }).click();
  await until(async () => (await invoke(page, 'test.opened')).length > 0, 'the opener');
  assert.deepEqual(await invoke(page, 'test.opened'), ['https://pay.example.test/checkout/1']);
  await page.getByRole('button', { name: 'Buy credits' }).waitFor();
  assert.equal(page.url(), url, 'no navigation inside the window');
  assert.equal(page.context().pages().length, 1, 'no window opened by the page');
  assert.deepEqual(errors, []);
});
