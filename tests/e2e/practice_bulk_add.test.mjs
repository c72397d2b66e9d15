// "Add words" in Chromium against the real core (serve mode) and the model emulator: the pasted list,
// its preview and cap, the translation, the done view and its counts.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { findingsInEveryLook, invoke, openMainWithModel, screenFindings } from './harness.mjs';

let scratch, emulator, serve, page, errors, close;
const shot = (name) =>
  page.waitForTimeout(250).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-bulkadd-${name}.png`) }));
const value = (name, args) => invoke(page, name, args);
const chatRequests = async () => (await emulator.requests()).requests.filter((r) => r.path.endsWith('/chat/completions')).length;
const dialog = () => page.getByRole('dialog');
const input = () => dialog().getByRole('textbox');

async function openDialog() {
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'Add words' }).click();
  await dialog().getByRole('heading', { name: 'Add words to practice' }).waitFor();
}

// The dialog over the History section, for the screen checks (they cover the whole window, and the
// dialog is the same over any section).
async function openOverHistory() {
  await page.getByRole('button', { name: 'History' }).click();
  await value('practice.bulkAdd.show');
  await dialog().getByRole('heading', { name: 'Add words to practice' }).waitFor();
}

const allFindings = (label) => findingsInEveryLook(page, label, shot);

before(async () => {
  ({ scratch, emulator, serve, page, errors, close } = await openMainWithModel({ key: 'sk-or-test-bulk' }));
  const pt = await value('profiles.addProfile', { langCode: 'pt-PT', level: 'B1' });
  await value('profiles.switchProfile', { id: pt });
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.getByRole('button', { name: 'Settings' }).waitFor();
});

after(() => close?.());

test('three lines with a blank and a case duplicate make one item; the list is translated and saved', async () => {
  await openOverHistory();
  await input().fill('house\n\n  HOUSE ');
  await dialog().getByText('1 items', { exact: true }).waitFor();
  assert.deepEqual(await dialog().locator('.bulk-preview li').allTextContents(), ['house']);
  await input().fill('house\n\n  HOUSE \nthank you\nto  walk');
  await dialog().getByText('3 items', { exact: true }).waitFor();
  assert.deepEqual(await allFindings('input'), []);

  // The model answers out of order and with other spacing; one item comes back empty.
  await emulator.script({
    content: { items: [{ item: 'To walk', translation: 'caminhar' }, { item: 'house', translation: 'casa' }, { item: 'thank you', translation: '' }] },
    usage: { prompt: 200, completion: 40 },
  });
  await dialog().getByRole('button', { name: 'Add to practice' }).click();
  await dialog().getByRole('heading', { name: 'Done' }).waitFor();
  assert.deepEqual(await dialog().locator('.bulk-summary li').allTextContents(), ['2 words added', "1 couldn't be translated"]);
  assert.deepEqual(await allFindings('done'), []);
  const gaps = await value('history.load');
  // The saved word is the word in the learned language; what was typed is its meaning.
  assert.deepEqual(gaps.gaps.map((g) => [g.queryText, g.translation]).sort(), [['caminhar', 'to  walk'], ['casa', 'house']]);

  // "Done" closes; reopening after the done view starts from an empty list.
  await dialog().getByRole('button', { name: 'Done' }).click();
  await dialog().waitFor({ state: 'detached' });
  await openDialog();
  await page.waitForFunction(() => document.querySelector('.bulk-input')?.value === '');
  await input().fill('cat');
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Add words', 'the focus returns to the button');
  assert.deepEqual(errors, []);
});

test('150 lines give 100 items and the notice', async () => {
  await openOverHistory();
  const lines = Array.from({ length: 150 }, (_, i) => `word ${i + 1}`).join('\n');
  await input().fill(lines);
  await dialog().getByText('100 items', { exact: true }).waitFor();
  await dialog().getByText('Only the first 100 items will be added.').waitFor();
  assert.equal(await dialog().locator('.bulk-preview li').count(), 100);
  assert.equal(await dialog().locator('.bulk-preview li').last().textContent(), 'word 100');
  assert.deepEqual(await screenFindings(page), []);
  await shot('capped');
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
});

test('items that all exist already are counted without a model call', async () => {
  const before = await chatRequests();
  await openDialog();
  await input().fill('HOUSE\nto walk');
  await dialog().getByText('2 items', { exact: true }).waitFor();
  await dialog().getByRole('button', { name: 'Add to practice' }).click();
  await dialog().getByRole('heading', { name: 'Done' }).waitFor();
  assert.deepEqual(await dialog().locator('.bulk-summary li').allTextContents(), ['2 already in your list', 'Nothing new to add.']);
  assert.equal(await chatRequests(), before, 'no model call');
  // "Add more" starts again from an empty list.
  await dialog().getByRole('button', { name: 'Add more' }).click();
  await page.waitForFunction(() => document.querySelector('.bulk-input')?.value === '');
  assert.ok(await dialog().getByRole('button', { name: 'Add to practice' }).isDisabled());
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});

test('a snapshot older than the last keystroke does not wipe what is being typed', async () => {
  await openDialog();
  await input().fill('obrigado');
  await dialog().getByText('1 items', { exact: true }).waitFor();
  // The core publishing an empty text after the keystroke, as the dialog's opening snapshot can.
  await value('practice.bulkAdd.setText', { text: '' });
  await page.waitForFunction(() => document.querySelector('.bulk-preview') === null);
  assert.equal(await input().inputValue(), 'obrigado');
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});
