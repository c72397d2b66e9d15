// The History screen in Chromium against the real core (serve mode): rows stored through the real
// repositories, a correction made by the real hotkey flow against the model emulator, the card repair.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { findingsInEveryLook, invoke, openMainWithModel } from './harness.mjs';

let scratch, emulator, serve, page, errors, close;
const shot = (name) =>
  page.waitForTimeout(250).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-history-${name}.png`) }));
const value = (name, args) => invoke(page, name, args);
const mistake = (original, fixed, category, explanation = 'Explained.') => ({ original, fixed, category, explanation });
const correction = (original, corrected, errors, confidence = 0.9) =>
  value('test.saveCorrection', { original, result: { perceived: '', corrected, errors, confidence, suggestions: [] } });

// 95 characters; its correction differs in three places.
const longOriginal = 'Yesterday me and my friend goes to the big market near the older river we buys some fresh bread';
const longCorrected = 'Yesterday my friend and I went to the big market near the older river. We bought some fresh bread.';

const allFindings = (label) => findingsInEveryLook(page, label, shot);

const item = (text) => page.locator('.history-item').filter({ hasText: text });

before(async () => {
  ({ scratch, emulator, serve, page, errors, close } = await openMainWithModel({ key: 'sk-or-test-history' }));
  const en = await value('profiles.addProfile', { langCode: 'en', level: 'B1' });
  await value('profiles.switchProfile', { id: en });
  // Older corrections below the long one, so the list is taller than the window.
  for (let n = 1; n <= 6; n++) await correction(`I have ${n} cat yesterday.`, `I had ${n} cat yesterday.`, [mistake('have', 'had', 'meaning', 'The time is past.')]);
  await correction(longOriginal, longCorrected, [
    mistake('me and my friend goes', 'my friend and I went', 'grammar', 'The subject pronoun comes last and the verb is past.'),
    mistake('buys', 'bought', 'grammar', 'Past tense.'),
    mistake('river we', 'river. We', 'punctuation', 'These are two sentences.'),
  ]);
  await correction('I am agree with you.', 'I agree with you.', [mistake('am agree', 'agree', 'word-choice', '«Agree» is already a verb.')], null);
  await value('test.saveGap', {
    kind: 'braced',
    queryText: 'landlord',
    translation: 'the owner of a rented home',
    variants: [{ text: 'My landlord fixed the heating.', note: 'everyday', formality: 'neutral' }, { text: 'the lessor', formality: 'formal' }],
    notes: 'Saved while writing a letter',
  });
  await value('test.saveGap', { kind: 'braced', queryText: 'how do I say thank you in a formal letter to my landlord', translation: '' });
  await value('test.saveGap', { kind: 'chatSource', queryText: 'how do I politely refuse an invitation', translation: '' });
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.getByRole('button', { name: 'History' }).click();
  await page.getByRole('heading', { name: 'History', level: 1 }).waitFor();
});

after(() => close?.());

test('corrections: clipped when collapsed, full with their sections when open, badges in the grammar style', async () => {
  const long = item(longCorrected.slice(0, 40));
  await long.waitFor();
  const collapsed = await long.locator('.original').textContent();
  assert.equal(collapsed, `${longOriginal.slice(0, 80)}…`);
  assert.equal([...longOriginal].length, 95);

  await long.locator('.item-head').click();
  await long.getByText('Why').waitFor();
  assert.equal(await long.locator('.original').textContent(), longOriginal);
  assert.equal(await long.locator('.corrected').textContent(), longCorrected);
  const badges = long.locator('.badges .badge');
  assert.deepEqual(await badges.allTextContents(), ['Grammar', 'Punctuation']);
  assert.deepEqual(await badges.evaluateAll((els) => els.map((e) => e.className)), ['badge cat-grammar', 'badge cat-grammar']);
  await long.getByText('90% confidence').waitFor();
  assert.deepEqual(await long.locator('.why li').allTextContents(), [
    'me and my friend goes → my friend and I went. The subject pronoun comes last and the verb is past.',
    'buys → bought. Past tense.',
    'river we → river. We. These are two sentences.',
  ]);

  // Keyboard: Enter on the second item opens it; its stored confidence is unknown.
  const short = item('I agree with you.');
  // Collapsed, the row marks what the correction changed.
  assert.deepEqual(await short.locator('.original mark').allTextContents(), ['am']);
  assert.deepEqual(await short.locator('.corrected mark').allTextContents(), []);
  await short.locator('.item-head').focus();
  await page.keyboard.press('Enter');
  await short.getByText('Confidence unknown').waitFor();
  await page.keyboard.press(' ');
  assert.equal(await short.locator('.item-head').getAttribute('aria-expanded'), 'false');

  // The bars: meaning 6, grammar 2, word choice 1, punctuation 1 of 10, largest first.
  assert.deepEqual(await page.locator('.breakdown .badge').allTextContents().then((l) => l.slice(0, 2)), ['Meaning', 'Grammar']);
  const widths = await page.locator('.bar-fill').evaluateAll((els) => els.map((e) => e.style.width));
  assert.deepEqual(widths, ['60%', '20%', '10%', '10%']);
  assert.deepEqual(errors, []);
});

test('a click that ends a text selection does not toggle; the toggled item stays under the pointer', async () => {
  const long = item(longCorrected.slice(0, 40));
  assert.equal(await long.locator('.item-head').getAttribute('aria-expanded'), 'true');
  const text = long.locator('p.corrected');
  await text.scrollIntoViewIfNeeded();
  const box = await text.boundingBox();
  // Along the first line of the text (it may wrap).
  await page.mouse.move(box.x + 2, box.y + 8);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width - 4, box.y + 8, { steps: 8 });
  await page.mouse.up();
  assert.ok((await page.evaluate(() => window.getSelection().toString())).length > 10, 'text was selected');
  assert.equal(await long.locator('.item-head').getAttribute('aria-expanded'), 'true', 'still open after selecting');
  await page.evaluate(() => window.getSelection().removeAllRanges());

  // Closing the long item by a click on its lower part while it is scrolled partly out of view: the
  // browser would keep the next item still and move this one; the screen keeps this one where it was.
  const why = long.locator('.why');
  await page.locator('.history').evaluate((el, y) => (el.scrollTop += y), (await long.boundingBox()).y - 10 + 80);
  const before = (await long.boundingBox()).y;
  assert.ok(before < 0, `the item's top is above the view (${before})`);
  await why.click();
  assert.equal(await long.locator('.item-head').getAttribute('aria-expanded'), 'false');
  const afterBox = await long.boundingBox();
  assert.ok(Math.abs(afterBox.y - before) <= 1, `item moved from ${before} to ${afterBox.y}`);
  await page.locator('.history').evaluate((el) => (el.scrollTop = 0));
  await long.locator('.item-head').click();
  await long.getByText('Why').waitFor();
});

test('saved words: one open at a time, Source vs Word, variants with formality, notes, language', async () => {
  const landlord = item('the owner of a rented home');
  await landlord.locator('.gap-head').click();
  await landlord.getByText('Saved while writing a letter').waitFor();
  assert.equal(await landlord.locator('.detail-label').first().textContent(), 'Word');
  assert.deepEqual(await landlord.locator('.variants .badge').allTextContents(), ['Neutral', 'Formal']);
  await landlord.getByText('everyday').waitFor();
  await landlord.getByText('EN', { exact: true }).waitFor();

  const source = item('how do I politely refuse an invitation');
  await source.locator('.gap-head').click();
  assert.equal(await source.locator('.detail-label').first().textContent(), 'Source');
  assert.equal(await landlord.locator('.gap-head').getAttribute('aria-expanded'), 'false', 'opening one closes the other');
  // A chat source never carries the older-card warning; the request-shaped braced word does.
  assert.equal(await source.getByText('This older card is excluded').count(), 0);
  assert.equal(await item('how do I say thank you in a formal').getByRole('button', { name: 'Repair card' }).count(), 1);
  assert.equal(await page.getByRole('button', { name: 'Repair card' }).count(), 1);

  const findings = await allFindings('open');
  assert.deepEqual(findings, []);
});

test('repairing an older card saves a clean one and keeps the old record', async () => {
  const before = await value('history.load');
  const old = item('how do I say thank you in a formal');
  await old.getByRole('button', { name: 'Repair card' }).click();
  const dialog = page.getByRole('dialog', { name: 'Resave a clean learning card' });
  await dialog.waitFor();
  // The editor starts from the old faces; an empty meaning is refused.
  assert.equal(await dialog.getByLabel('Target-language text').inputValue(), 'how do I say thank you in a formal letter to my landlord');
  await dialog.getByText('Both the target text and its meaning are required.').waitFor();
  assert.ok(await dialog.getByRole('button', { name: 'Save card' }).isDisabled());
  assert.deepEqual(await allFindings('repair'), []);

  // Focus stays inside; Escape closes and gives the focus back to the button.
  for (let i = 0; i < 6; i++) await page.keyboard.press('Tab');
  assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), 'focus stays in the dialog');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Repair card');

  await old.getByRole('button', { name: 'Repair card' }).click();
  await dialog.getByLabel('Target-language text').fill('thank you very much');
  await dialog.getByLabel('Meaning').fill('a warm, formal thanks');
  await dialog.getByRole('button', { name: 'Save card' }).waitFor({ state: 'visible' });
  await page.waitForFunction(() => !document.querySelector('.repair-dialog button.primary')?.disabled);
  await dialog.getByRole('button', { name: 'Save card' }).click();
  await dialog.waitFor({ state: 'detached' });
  await item('a warm, formal thanks').waitFor();
  const afterLoad = await value('history.load');
  assert.equal(afterLoad.gaps.length, before.gaps.length + 1);
  const fresh = afterLoad.gaps.find((g) => g.queryText === 'thank you very much');
  assert.equal(fresh.excluded, false);
  assert.ok(afterLoad.gaps.some((g) => g.queryText.startsWith('how do I say thank you')), 'the old record stays');
});

test('a correction made meanwhile appears half a second later and open items stay open', async () => {
  const long = item(longCorrected.slice(0, 40));
  assert.equal(await long.locator('.item-head').getAttribute('aria-expanded'), 'true');
  await emulator.script({
    content: { perceived: '', corrected: 'She goes to work by bus.', errors: [mistake('go', 'goes', 'grammar', 'Third person takes -s.')], confidence: 0.95, suggestions: [] },
    usage: { prompt: 100, completion: 30 },
  });
  await value('test.setSelection', { text: 'She go to work by bus.' });
  const started = Date.now();
  await value('test.hotkey', { action: 'correct' });
  await item('She goes to work by bus.').waitFor();
  assert.ok(Date.now() - started >= 450, 'reloaded after the half-second delay');
  assert.equal(await long.locator('.item-head').getAttribute('aria-expanded'), 'true');
  assert.equal(await page.locator('.history-item[data-correction]').first().textContent().then((t) => t.includes('She goes to work')), true, 'newest first');
  await shot('after-correction');
});

test('switching the profile closes everything and shows the other profile: 3:1 bars', async () => {
  const pt = await value('profiles.addProfile', { langCode: 'pt-PT', level: 'A2' });
  await value('profiles.switchProfile', { id: pt });
  await page.getByText('No corrections yet. Text you correct will appear here.').waitFor();
  await page.getByText('No saved words or phrases yet.', { exact: false }).waitFor();
  assert.equal(await page.getByText('Error breakdown').count(), 0);
  await correction('Eu vai para casa e comi.', 'Eu vou para casa e como.', [mistake('vai', 'vou', 'grammar'), mistake('comi', 'como', 'meaning')]);
  await correction('Ela são feliz.', 'Elas são felizes.', [mistake('Ela', 'Elas', 'grammar'), mistake('feliz', 'felizes', 'grammar')]);
  const counts = await value('history.load');
  assert.deepEqual(counts.categories, [{ category: 'grammar', count: 3 }, { category: 'meaning', count: 1 }]);
  await page.evaluate(() => window.lumetra.emit('ask-result', null));
  await page.getByText('Error breakdown').waitFor();
  assert.deepEqual(await page.locator('.bar-fill').evaluateAll((els) => els.map((e) => e.style.width)), ['75%', '25%']);

  const [en] = (await value('profiles.getState')).profiles;
  await value('profiles.switchProfile', { id: en.id });
  await item(longCorrected.slice(0, 40)).waitFor();
  assert.equal(await page.locator('.history-item [aria-expanded="true"]').count(), 0, 'nothing open after a switch');
  assert.deepEqual(errors, []);
});
