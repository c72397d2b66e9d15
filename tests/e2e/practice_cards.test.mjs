// The practice page in Chromium against the real core (serve mode): a session of word cards made from
// saved words, self-assessed to the summary.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { findingsInEveryLook, invoke, openMainWithModel } from './harness.mjs';

let scratch, emulator, serve, page, errors, close;
const shot = (name) =>
  page.waitForTimeout(250).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-practice-${name}.png`) }));
const value = (name, args) => invoke(page, name, args);

const findings = (label) => findingsInEveryLook(page, label, shot);

before(async () => {
  ({ scratch, emulator, serve, page, errors, close } = await openMainWithModel());
  const pt = await value('profiles.addProfile', { langCode: 'pt-PT', level: 'B1' });
  await value('profiles.switchProfile', { id: pt });
  await value('test.saveGap', { kind: 'braced', queryText: 'casa', translation: 'house' });
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.getByRole('button', { name: 'Practice' }).waitFor();
});

after(() => close?.());

test('a saved word becomes two cards; both remembered end in the card summary', async () => {
  await page.getByRole('button', { name: 'Practice' }).click();
  await page.getByRole('button', { name: 'Show answer' }).waitFor();
  await page.getByRole('main').getByText('1 / 2').waitFor();
  await page.getByText('Word card').waitFor();
  // A card offers neither "Don't know" nor "I know this".
  assert.equal(await page.getByRole('button', { name: "Don't know" }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'I know this' }).count(), 0);
  assert.deepEqual(await findings('card'), []);
  const focused = () => page.evaluate(() => document.activeElement?.textContent);
  assert.equal(await focused(), 'Show answer', 'a new card starts with the keyboard on Show answer');
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Remember', exact: true }).waitFor();
  assert.equal(await focused(), 'Remember', 'the answer shown, the keyboard is on the grade');
  assert.deepEqual(await findings('card-revealed'), []);
  await page.getByRole('button', { name: 'Remember', exact: true }).click();
  await page.getByRole('main').getByText('2 / 2').waitFor();
  await page.getByRole('button', { name: 'Show answer' }).click();
  await page.getByRole('button', { name: 'Remember', exact: true }).click();
  await page.getByRole('heading', { name: 'Practice complete' }).waitFor();
  assert.equal(await focused(), 'Practice complete', 'the summary starts at its title');
  await page.getByText('You remembered every card. Nice work.').waitFor();
  assert.equal(await page.getByText('checked answer').count(), 0, 'no checked-result line for a card-only session');
  assert.deepEqual(await findings('summary'), []);
  const reviews = await value('practice.getState');
  assert.deepEqual(reviews.summary, { correct: 0, wrong: 0, graded: 0, unverified: 0, remembered: 2, notRemembered: 0, missed: [] });
  assert.deepEqual(errors, []);
});
