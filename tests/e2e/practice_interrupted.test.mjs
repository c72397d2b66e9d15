// An answer the application went away from (killed) while the judge was checking it: at the next start of
// Practice the learner is told so and answers the same exercise again, in Chromium against the real core.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { dbValue, findingsInEveryLook, invoke, launchBrowser, scratchDir, startEmulator, startServe } from './harness.mjs';

let scratch, emulator, browser, serve, page;
const errors = [];
const shot = (name) =>
  page.waitForTimeout(250).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-practice-${name}.png`) }));
const value = (name, args) => invoke(page, name, args);
const db = (sql) => dbValue(scratch.dir, sql);
const notice = 'Your last answer was interrupted before it could be checked. Please answer it again.';

const note = (original, fixed) => ({ original, fixed, explanation: 'The verb agrees with the subject of the sentence.' });
const sentences = [
  { correct: 'Eu moro em Lisboa com a minha família.', incorrect: 'Eu mora em Lisboa com a minha família.', translation: 'I live in Lisbon with my family.', teachingFeedback: [note('mora', 'moro')] },
  { correct: 'Nós moramos perto da praia.', incorrect: 'Nós mora perto da praia.', translation: 'We live near the beach.', teachingFeedback: [note('mora', 'moramos')] },
];

async function openMain() {
  serve = await startServe(scratch.dir, ['--endpoints', emulator.endpoints]);
  page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
  // Serve mode keeps the key in memory only.
  await value('save_api_key', { key: 'sk-or-test-interrupted' });
  await value('settings.set', { key: 'preferOwnKey', value: true });
}

before(async () => {
  scratch = scratchDir();
  emulator = await startEmulator(scratch.dir);
  browser = await launchBrowser();
  await openMain();
});

after(async () => {
  await browser?.close();
  serve?.stop();
  emulator?.stop();
  scratch?.remove();
});

// A session of exercises made from one saved phrasing, on a fresh profile, advanced with "I know this" to its
// first exercise the judge checks. The queue's order is random: a session without one is replaced by another.
async function exerciseForTheJudge() {
  for (let attempt = 0; attempt < 4; attempt++) {
    const id = await value('profiles.addProfile', { langCode: 'pt-PT', level: 'B1' });
    await value('profiles.switchProfile', { id });
    await value('test.saveGap', { kind: 'chatSource', queryText: 'moro', translation: 'I live' });
    await emulator.script({ content: { materials: [{ pattern: 'Chat source: moro\nMeaning: I live', focus: 'moro', sentences }] } });
    await page.getByRole('button', { name: 'Practice' }).click();
    await page.getByRole('button', { name: 'I know this' }).waitFor({ timeout: 8000 });
    for (;;) {
      const s = await value('practice.getState');
      if (['translate', 'fix'].includes(s.current.type)) return s.current;
      if (s.currentIndex + 1 >= s.total) break;
      await page.getByRole('button', { name: 'I know this' }).click();
      await page.waitForFunction((i) => document.querySelector('.position')?.textContent.startsWith(`${i + 1} /`), s.currentIndex + 1);
    }
    await page.getByRole('button', { name: 'Chat' }).click();
  }
  throw new Error('no session had an exercise the judge checks');
}

test('an answer cut off while it was being checked is asked again at the next session, and the learner is told', async () => {
  const exercise = await exerciseForTheJudge();
  // The judge never answers; the application goes away while it waits.
  await emulator.script({ hang: true });
  const field = page.getByLabel('Your answer');
  await field.fill('Uma resposta que ninguém verificou');
  await field.press('Enter');
  const pending = () => db("SELECT count(*) FROM practice_attempts WHERE status = 'pending'");
  for (const until = Date.now() + 10000; pending() !== '1' && Date.now() < until; ) await page.waitForTimeout(100);
  assert.equal(pending(), '1', 'the answer was journalled before the check');
  await page.close();
  serve.kill('SIGKILL');
  await serve.exited;

  await openMain();
  await page.getByRole('button', { name: 'Practice' }).click();
  await page.getByRole('status').filter({ hasText: notice }).waitFor();
  const s = await value('practice.getState');
  assert.equal(s.current.prompt, exercise.prompt, 'the same exercise');
  assert.equal(s.total, 1, 'a session of that answer alone');
  assert.equal(await page.getByLabel('Your answer').inputValue(), '', 'answered afresh, not scored from the old text');
  assert.equal(pending(), '0');
  assert.deepEqual(await findingsInEveryLook(page, 'interrupted', shot), []);

  // Answered again: checked like any answer, and the notice goes.
  const again = page.getByLabel('Your answer');
  await again.fill(exercise.correctAnswer);
  await again.press('Enter');
  await page.locator('.status-line.ok').waitFor();
  assert.equal(await page.getByText(notice).count(), 0);
  assert.deepEqual(errors, []);
});
