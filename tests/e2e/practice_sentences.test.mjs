// The practice page in Chromium against the real core (serve mode) and the model emulator: sessions of
// sentence exercises made from a saved chat phrasing, answered by the keyboard and the buttons, checked
// locally and by the judge, to the summary.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { findingsInEveryLook, invoke, openMainWithModel } from './harness.mjs';

let scratch, emulator, serve, page, errors, close;
const shot = (name) =>
  page.waitForTimeout(250).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-practice-${name}.png`) }));
const value = (name, args) => invoke(page, name, args);

const findings = (label) => findingsInEveryLook(page, label, shot);

const note = (original, fixed) => ({ original, fixed, explanation: 'The verb agrees with the subject of the sentence.' });
const sentences = [
  { correct: 'Eu moro em Lisboa com a minha família.', incorrect: 'Eu mora em Lisboa com a minha família.', translation: 'I live in Lisbon with my family.', teachingFeedback: [note('mora', 'moro')] },
  { correct: 'Nós moramos perto da praia.', incorrect: 'Nós mora perto da praia.', translation: 'We live near the beach.', teachingFeedback: [note('mora', 'moramos')] },
];
const judge = (verdict, errors = [], deviation = null) => ({ content: { verdict, errors, advice: [], deviation } });

// A fresh profile whose only source is one saved chat phrasing; opening Practice generates its exercises.
// The profile it replaces (an earlier attempt's) is removed.
async function startSession(langCode, replacing) {
  const id = await value('profiles.addProfile', { langCode, level: 'B1' });
  await value('profiles.switchProfile', { id });
  if (replacing !== undefined) await value('profiles.removeProfile', { id: replacing });
  await value('test.saveGap', { kind: 'chatSource', queryText: 'moro', translation: 'I live' });
  await emulator.script({ content: { materials: [{ pattern: 'Chat source: moro\nMeaning: I live', focus: 'moro', sentences }] } });
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.getByRole('button', { name: 'Practice' }).click();
  await page.getByRole('button', { name: 'I know this' }).waitFor({ timeout: 8000 }).catch(async (e) => {
    console.log(JSON.stringify(await state()).slice(0, 1500), JSON.stringify(await emulator.requests()).slice(0, 3000));
    throw e;
  });
  return id;
}

const state = () => value('practice.getState');
async function typeAndCheck(text) {
  const field = page.getByLabel('Your answer');
  await field.fill(text);
  await field.press('Enter');
}
async function nextAfterFeedback() {
  await page.keyboard.press('Enter');
  await page.locator('.feedback-view').waitFor({ state: 'detached' }).catch(async (e) => {
    const focused = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 200));
    console.log('focused:', focused, JSON.stringify(await state()).slice(0, 1500));
    throw e;
  });
}

before(async () => {
  ({ scratch, emulator, serve, page, errors, close } = await openMainWithModel({ key: 'sk-or-test-practice' }));
});

after(() => close?.());

// The queue's order is random: an order that leaves no exercise for a goal is set aside and the session run again
// on a fresh profile. Returns the profile of a session that left no room, or nothing when every goal was reached.
async function sentenceSession(replacing) {
  const profile = await startSession('pt-PT', replacing);
  const total = (await state()).total;
  assert.ok(total >= 6, `a session of ${total} exercises`);
  // Each goal once, in this order, on the first exercise whose type allows it; "I know this" fills in.
  const goals = ['local', 'equivalent', 'wordOrder', 'wrong', 'failed'];
  const fits = { local: ['translate', 'fix', 'fill_gap'], equivalent: ['translate', 'fix'], wordOrder: ['word_order'], wrong: ['translate', 'fix'], failed: ['translate', 'fix'] };
  const seen = new Set();
  let missed;
  while (goals.length > 0) {
    const s = await state();
    assert.equal(s.phase, 'exercise', JSON.stringify(s));
    const e = s.current;
    if (!seen.has(e.type)) {
      seen.add(e.type);
      assert.deepEqual(await findings(`exercise-${e.type}`), []);
    }
    const goal = goals.find((g) => fits[g].includes(e.type));
    if (goal === undefined || (goal === 'failed' && goals.length > 1)) {
      if (s.currentIndex + 1 >= s.total - (goals.length - 1)) {
        console.log(`no room left for ${goals.join(', ')}; a new session`);
        return profile;
      }
      await page.getByRole('button', { name: 'I know this' }).click();
      await page.waitForFunction((i) => document.querySelector('.position')?.textContent.startsWith(`${i + 1} /`), s.currentIndex + 1);
      continue;
    }
    goals.splice(goals.indexOf(goal), 1);
    if (goal === 'local') {
      await typeAndCheck(e.correctAnswer.toUpperCase());
      await page.locator('.status-line.ok').waitFor();
      assert.deepEqual(await findings('feedback-local'), []);
    } else if (goal === 'equivalent') {
      await emulator.script(judge('equivalent'));
      await typeAndCheck(`${e.correctAnswer} mesmo`);
      await page.locator('.status-line.ok').waitFor();
    } else if (goal === 'wordOrder') {
      // Select the words in the answer's order, then Enter submits.
      const used = new Set();
      for (const part of e.correctAnswer.split(' ')) {
        const at = s.availableWords.findIndex((w, i) => !used.has(i) && (w === part || w === `${part}.`));
        used.add(at);
        await page.locator('.word-buttons button').nth(at).click();
      }
      await page.locator('.assembled').waitFor();
      assert.deepEqual(await findings('exercise-word_order-chosen'), []);
      await page.keyboard.press('Enter');
      await page.locator('.status-line.ok').waitFor();
    } else if (goal === 'wrong') {
      // The verb (the second word) replaced by another one.
      const verb = e.correctAnswer.split(' ')[1];
      const wrong = e.correctAnswer.replace(` ${verb} `, ' vivo ');
      await emulator.script(
        judge('wrong', [{ original: 'vivo', fixed: verb, category: 'word-choice', explanation: 'Use the verb that means to reside.' }], {
          category: 'word-choice',
          original: 'vivo',
          fixed: verb,
          isNewPattern: true,
        }),
      );
      await typeAndCheck(wrong);
      await page.locator('.status-line.wrong').waitFor();
      missed = { type: e.type, prompt: e.prompt, answer: wrong, correctAnswer: e.correctAnswer };
      assert.deepEqual(await findings('feedback-wrong'), []);
    } else {
      await emulator.script(judge('indeterminate'));
      await typeAndCheck('Algo totalmente diferente');
      await page.getByRole('button', { name: 'End practice' }).waitFor();
      // The paused exercise takes no more answers.
      assert.equal(await page.getByLabel('Your answer').isDisabled(), true);
      assert.equal(await page.getByRole('button', { name: 'Check' }).count(), 0);
      assert.deepEqual(await findings('paused'), []);
      await page.getByRole('button', { name: 'End practice' }).click();
      break;
    }
    if (goal !== 'failed') await nextAfterFeedback();
  }
  await page.getByRole('heading', { name: 'Practice complete' }).waitFor();
  const summary = (await state()).summary;
  assert.deepEqual(summary, { correct: 3, wrong: 1, graded: 4, unverified: 1, remembered: 0, notRemembered: 0, missed: [missed] });
  await page.getByText('You got 3 of 4 checked answers right.').waitFor();
  // The missed answer is listed with the right one.
  const listed = page.locator('.missed-answers .missed');
  assert.equal(await listed.count(), 1);
  await listed.getByText(missed.answer, { exact: true }).waitFor();
  await listed.getByText(missed.correctAnswer, { exact: true }).waitFor();
  await page.getByText("One answer couldn't be checked, so it wasn't counted as right or wrong.").waitFor();
  assert.deepEqual(await findings('summary-sentences'), []);
  assert.deepEqual(errors, []);
}

test('a sentence session: local, judged and keyboard answers, a skip and a failed check end in 3 / 1 / 1', async () => {
  let attempts = 0;
  for (let left = await sentenceSession(); left !== undefined; left = await sentenceSession(left)) {
    assert.ok(++attempts < 5, 'five sessions in a row left no room for every goal');
  }
});

test('"Don\'t know" on a fill-gap shows the answer without a judge call', async () => {
  await startSession('pt-BR');
  for (;;) {
    const s = await state();
    if (s.current.type === 'fill_gap') break;
    await page.getByRole('button', { name: 'I know this' }).click();
    await page.waitForFunction((i) => document.querySelector('.position')?.textContent.startsWith(`${i + 1} /`), s.currentIndex + 1);
  }
  await page.getByText('Enter the complete missing word.').waitFor();
  await page.getByLabel('Your answer').fill('duas palavras');
  await page.getByText('Only one word expected').waitFor();
  // The missing word may be explained, but the answer is never judged.
  const judged = async () => (await emulator.requests()).requests.filter((r) => JSON.stringify(r).includes('Exercise type: ')).length;
  const before = await judged();
  await page.getByRole('button', { name: "Don't know" }).click();
  await page.locator('.status-line.wrong').waitFor();
  const s = await state();
  assert.equal(s.lastResult.isCorrect, false);
  assert.equal(s.lastResult.grade, 0);
  await page.getByText(s.lastResult.correctAnswer, { exact: true }).first().waitFor();
  assert.equal(await judged(), before, 'no judge call for "Don\'t know"');
  assert.deepEqual(await findings('feedback-dont-know'), []);
  assert.deepEqual(errors, []);
});
