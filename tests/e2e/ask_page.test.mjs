// The Ask page in Chromium against the real core (serve mode) and the model emulator over HTTP.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { dbValue, findingsInEveryLook, invoke, openMainWithModel } from './harness.mjs';

let scratch, emulator, serve, page, errors, close;
const shot = (name) =>
  page.waitForTimeout(250).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-ask-${name}.png`) }));

const value = (name, args) => invoke(page, name, args);
const db = (sql) => dbValue(scratch.dir, sql);

const phrasings = {
  reply: 'Here are a few ways to say it.',
  variants: [
    { text: 'Podemos passar a reunião para sexta?', translation: 'Can we move the meeting to Friday?', formality: 'neutral' },
    { text: 'Seria possível remarcar a reunião para sexta-feira?', translation: 'Would it be possible to reschedule to Friday?', formality: 'formal' },
    { text: 'Mudamos a reunião pra sexta?', translation: 'Shall we move it to Friday?', formality: 'informal' },
  ],
  notes: 'Great question! «Remarcar» is the usual verb.',
  learnerCorrection: null,
};

before(async () => {
  ({ scratch, emulator, serve, page, errors, close } = await openMainWithModel({ key: 'sk-or-test' }));
  const pt = await value('profiles.addProfile', { langCode: 'pt-PT', level: 'B1' });
  await value('profiles.addProfile', { langCode: 'es', level: 'A2' });
  await value('profiles.switchProfile', { id: pt });
});

after(() => close?.());

const composer = () => page.getByRole('textbox', { name: 'Ask in your own language…' });
const thread = () => page.locator('.ask-thread');

async function sendText(text) {
  await composer().fill(text);
  await composer().press('Enter');
}

// Where an entry sits in the thread's visible box: its top and bottom relative to the box's top, and the box's
// height.
const placeIn = (entry) =>
  entry.evaluate((el) => {
    const box = el.closest('.ask-thread').getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return { top: Math.round(r.top - box.top), bottom: Math.round(r.bottom - box.top), height: Math.round(box.height) };
  });
// Waits until the question (by its text) has come to rest 16 px below the thread's top.
const questionAtTop = (text) =>
  page.waitForFunction((text) => {
    const question = [...document.querySelectorAll('.ask-thread .ask-user')].find((el) => el.innerText.includes(text));
    if (!question) return false;
    const offset = question.getBoundingClientRect().top - question.closest('.ask-thread').getBoundingClientRect().top;
    return Math.abs(offset - 16) <= 1;
  }, text);
// The thread shows its end: scrolled to the bottom, with its last entry in view.
const showsTheEnd = () =>
  page.waitForFunction(() => {
    const box = document.querySelector('.ask-thread');
    const entries = box?.querySelectorAll('.ask-message');
    if (!entries?.length) return false;
    const last = entries[entries.length - 1].getBoundingClientRect();
    const view = box.getBoundingClientRect();
    return box.scrollTop + box.clientHeight >= box.scrollHeight - 1 && last.bottom > view.top && last.top < view.bottom;
  });

test('the empty state teaches the page and the two hotkeys, in both languages and themes', async () => {
  await page.getByRole('heading', { name: 'What do you want to say?' }).waitFor();
  for (const chip of ['Make this email sound less stiff', 'What does "tirar uma soneca" mean?']) {
    await page.getByRole('button', { name: new RegExp(chip.replace(/[?"]/g, '.')) }).waitFor();
  }
  const caps = await page.locator('.ask-hotkeys li').allInnerTexts();
  assert.equal(caps.length, 2);
  assert.match(caps[0].replace(/\s+/g, ' '), /Ctrl Shift C/);
  assert.match(caps[1].replace(/\s+/g, ' '), /Ctrl Shift E/);
  await shot('empty');
  assert.deepEqual(await findingsInEveryLook(page, 'empty', shot), []);
});

test('a 500-character draft can be sent, 501 cannot', async () => {
  const send = page.getByRole('button', { name: 'Ask', exact: true });
  await composer().fill('a'.repeat(501));
  assert.ok(await send.isDisabled());
  await composer().fill('a'.repeat(500));
  assert.ok(!(await send.isDisabled()));
  await composer().fill('');
  assert.ok(await send.isDisabled());
});

test('sending shows the question, then phrasings; the praise note is not shown', async () => {
  await emulator.script({ content: phrasings, usage: { prompt: 200, completion: 80 } });
  await sendText('How do I say "move the meeting to Friday"?');
  await thread().getByText('How do I say "move the meeting to Friday"?').waitFor();
  await page.getByRole('heading', { name: 'Ways to say it' }).waitFor();
  for (const badge of ['Neutral', 'Formal', 'Informal']) await thread().getByText(badge, { exact: true }).waitFor();
  assert.equal(await page.getByText('«Remarcar» is the usual verb.', { exact: false }).count(), 0);
  assert.equal(await composer().inputValue(), '');
  assert.ok(await composer().evaluate((el) => el === document.activeElement), 'the keyboard stays in the composer');
  assert.equal(db("SELECT count(*) FROM llm_requests WHERE status = 'success'"), '1');
  assert.deepEqual(await findingsInEveryLook(page, 'thread', shot), []);
});

test('saving and removing a variant leaves no gap behind and updates the count', async () => {
  const variant = 'Podemos passar a reunião para sexta?';
  await page.getByRole('button', { name: `Save to Practice: ${variant}` }).click();
  await page.locator('.ask-saved').getByText('saved in this chat').waitFor();
  assert.match(await page.locator('.ask-saved').innerText(), /^1 saved in this chat/);
  // At 800x600 the banner takes none of the thread's height: the last variant stays in full view.
  const last = await placeIn(thread().locator('.ask-variant').last());
  assert.ok(last.top >= 0 && last.bottom <= last.height, `the last variant is at ${last.top}–${last.bottom} of ${last.height}`);
  await shot('saved');
  assert.equal(db('SELECT count(*) FROM vocabulary_gaps'), '1');
  await page.getByRole('button', { name: `Remove from Practice: ${variant}` }).click();
  await page.locator('.ask-saved').waitFor({ state: 'detached' });
  assert.equal(db('SELECT count(*) FROM vocabulary_gaps'), '0');
  // Saved again under the same action key: one row.
  await page.getByRole('button', { name: `Save to Practice: ${variant}` }).click();
  await page.getByRole('button', { name: `Remove from Practice: ${variant}` }).waitFor();
  assert.equal(db('SELECT count(*) FROM vocabulary_gaps'), '1');
});

test('a second click while the first save is on its way is dropped', async () => {
  const variant = 'Seria possível remarcar a reunião para sexta-feira?';
  const before = Number(db('SELECT count(*) FROM vocabulary_gaps'));
  // Both clicks in one task: the second reaches the page before the core has answered the first.
  await page.getByRole('button', { name: `Save to Practice: ${variant}` }).evaluate((b) => {
    b.click();
    b.click();
  });
  await page.getByRole('button', { name: `Remove from Practice: ${variant}` }).waitFor();
  assert.equal(Number(db('SELECT count(*) FROM vocabulary_gaps')), before + 1);
});

test('a follow-up carries the history; a useful note is shown', async () => {
  await emulator.script({ content: { reply: 'Shorter: «Sexta?»', variants: [], notes: 'Fine in a chat with colleagues.' } });
  await sendText('make it shorter');
  await page.getByText('Fine in a chat with colleagues.').waitFor();
  const { requests } = await emulator.requests();
  const last = requests.filter((r) => r.path.endsWith('/chat/completions')).pop();
  const messages = last.body.messages;
  assert.equal(messages.length, 4);
  assert.equal(messages[1].content, 'How do I say "move the meeting to Friday"?');
  assert.equal(messages[3].content, 'make it shorter');
});

test('after a long answer each new question scrolls to the top of the thread once it is shown', async () => {
  const long = Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of a long explanation.`).join('\n');
  await emulator.script({ content: { reply: long, variants: [] } });
  await sendText('Explain everything about «remarcar»');
  await thread().getByText('Line 40 of a long explanation.').waitFor();
  // The answer is taller than the thread: no room is left below it before the next send.
  const answer = await placeIn(thread().locator('.ask-assistant').last());
  assert.ok(answer.bottom - answer.top > answer.height, `the answer is ${answer.bottom - answer.top} px of ${answer.height}`);
  await emulator.script({ content: { reply: 'Short.', variants: [] }, delayMs: 1500 }, { content: { reply: 'Shorter.', variants: [] } });
  await sendText('first follow-up');
  await questionAtTop('first follow-up');
  await thread().getByText('Short.', { exact: true }).waitFor();
  await sendText('second follow-up');
  await questionAtTop('second follow-up');
  await thread().getByText('Shorter.', { exact: true }).waitFor();
  assert.ok((await placeIn(thread().getByText('Shorter.', { exact: true }))).bottom > 16, 'the answer shows under its question');
});

test('Stop leaves the question unanswered without an error; the next send works', async () => {
  await emulator.script({ content: phrasings, delayMs: 20000 }, { content: { reply: 'Sim.', variants: [] } });
  await sendText('Is this formal enough?');
  await page.getByRole('status', { name: 'Lumetra is thinking' }).waitFor();
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByRole('status', { name: 'Lumetra is thinking' }).waitFor({ state: 'detached' });
  assert.equal(await page.locator('.ask-error').count(), 0);
  await thread().getByText('Is this formal enough?').waitFor();
  await sendText('And now?');
  await thread().getByText('Sim.').waitFor();
  assert.equal(await page.locator('.ask-error').count(), 0);
});

test('switching to another profile and back keeps each thread', async () => {
  const state = await value('profiles.getState');
  const [pt, es] = state.profiles.map((p) => p.id);
  await value('profiles.switchProfile', { id: es });
  await page.getByRole('heading', { name: 'What do you want to say?' }).waitFor();
  await emulator.script({ content: { reply: '¡Hola!', variants: [] } });
  await sendText('Hola');
  await thread().getByText('¡Hola!').waitFor();
  await value('profiles.switchProfile', { id: pt });
  await thread().getByText('Sim.').waitFor();
  assert.equal(await thread().getByText('¡Hola!').count(), 0);
  await value('profiles.switchProfile', { id: es });
  await thread().getByText('¡Hola!').waitFor();
  await value('profiles.switchProfile', { id: pt });
  await thread().getByText('Sim.').waitFor();
  await showsTheEnd();
});

test('coming back to the chat from Practice shows the end of its thread', async () => {
  for (let round = 0; round < 3; round++) {
    await page.getByRole('button', { name: 'Practice', exact: true }).click();
    await thread().waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Chat', exact: true }).click();
    await thread().getByText('Sim.').waitFor();
    await showsTheEnd();
  }
});

test('a call error offers a problem report', async () => {
  await emulator.script({ status: 401, error: { code: 401, message: 'No auth credentials found' } });
  await sendText('Another question');
  await page.locator('.ask-error').getByRole('button', { name: 'Report a problem' }).waitFor();
  // The entry is written in the language shown, also after a switch.
  const entry = async () => (await page.locator('.ask-error p').innerText()).trim();
  const english = await entry();
  await value('i18n.setLanguage', { code: 'ru' });
  await page.locator('.ask-error').getByRole('button', { name: 'Сообщить о проблеме' }).waitFor();
  assert.notEqual(await entry(), english);
  assert.doesNotMatch(await entry(), /[A-Za-z]{4}/, 'no English left in the entry');
  await value('i18n.setLanguage', { code: 'en' });
  await page.locator('.ask-error').getByRole('button', { name: 'Report a problem' }).waitFor();
  assert.equal(await entry(), english);
});

test('closing the chat asks first, then clears the thread', async () => {
  await page.getByRole('button', { name: 'Close chat' }).click();
  const dialog = page.getByRole('dialog', { name: 'Close chat' });
  await dialog.waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Close chat' }).click();
  await dialog.getByRole('button', { name: 'Close chat' }).click();
  await page.getByRole('heading', { name: 'What do you want to say?' }).waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Ask in your own language…');
});

test('the 30-second timer ends a turn with "No connection"', async () => {
  await emulator.script({ hang: true });
  await sendText('Will this time out?');
  await page.getByText('No connection. Check your network and try again.').waitFor({ timeout: 40000 });
  assert.deepEqual(errors, []);
});
