// The popup's look-up card in Chromium against the real core (serve mode): the look-up hotkey runs with a
// selection on the fake desktop and the model emulator answering over HTTP.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { dbValue, findingsInEveryLook, invoke, openApp, scratchDir, startEmulator } from './harness.mjs';

let scratch, emulator, app, serve, browser, main;
const selection = 'Depois do almoço gosto de tirar uma soneca no sofá';

const db = (sql) => dbValue(scratch.dir, sql);

function lookupReply(candidates) {
  return {
    content: {
      operation: 'lookup',
      selection,
      reply: 'After lunch the speaker likes to take a short nap on the sofa.',
      translation: 'After lunch I like to take a nap on the sofa.',
      variants: [{ text: 'Vou tirar uma soneca.', translation: "I'm going to take a nap.", formality: 'neutral' }],
      practiceCandidates: candidates,
    },
  };
}

before(async () => {
  scratch = scratchDir();
  emulator = await startEmulator(scratch.dir);
  app = await openApp(scratch.dir, ['--endpoints', emulator.endpoints]);
  ({ serve, browser, main } = app);
  await invoke(main, 'save_api_key', { key: 'sk-or-test' });
  const pt = await invoke(main, 'profiles.addProfile', { langCode: 'pt-PT', level: 'B1' });
  await invoke(main, 'profiles.switchProfile', { id: pt });
});

after(async () => {
  await app?.close();
  emulator?.stop();
  scratch?.remove();
});

async function openPopup() {
  const page = await browser.newPage({ viewport: { width: 400, height: 350 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${serve.base}/?token=${serve.token}&window=popup`);
  await page.waitForFunction(() => window.lumetra);
  return { page, errors };
}

async function lookUp(candidates) {
  await emulator.script(lookupReply(candidates));
  await invoke(main, 'test.setSelection', { text: selection });
  await invoke(main, 'test.hotkey', { action: 'lookup' });
}

test('three candidates: the label, the jump button, saving twice stores one unit', async () => {
  const { page, errors } = await openPopup();
  await lookUp([
    { text: 'almoço', meaning: 'lunch' },
    { text: 'tirar', meaning: 'to take' },
    { text: 'tirar uma soneca', meaning: 'to take a nap' },
    { text: 'sofá', meaning: 'sofa' },
  ]);
  await page.getByText('Look-up').waitFor();
  await page.getByText(selection, { exact: true }).waitFor();
  await page.getByText('For practice', { exact: true }).waitFor();
  const jump = page.getByRole('button', { name: 'For practice · 3' });
  await jump.waitFor();
  await page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, 'e2e-lookup-card.png') });
  const shot = (name) => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-${name}.png`) });
  assert.deepEqual(await findingsInEveryLook(page, 'lookup-card', shot, { from: main }), []);

  // The jump scrolls smoothly: measured once the scroll has come to rest.
  await page.evaluate(() => {
    window.__scrollEnded = new Promise((resolve) => document.querySelector('.popup-body').addEventListener('scrollend', resolve, { once: true }));
  });
  await jump.click();
  await page.evaluate(() => window.__scrollEnded);
  // The section sits 8 px below the top, unless the content ends before it can.
  const scroll = await page.evaluate(() => {
    const body = document.querySelector('.popup-body');
    const section = document.querySelector('.popup-lookup-candidates');
    return {
      offset: section.getBoundingClientRect().top - body.getBoundingClientRect().top,
      top: body.scrollTop,
      atEnd: Math.abs(body.scrollTop - (body.scrollHeight - body.clientHeight)) <= 1,
    };
  });
  assert.ok(scroll.top > 0, 'the content scrolled');
  assert.ok(Math.abs(scroll.offset - 8) <= 1 || (scroll.atEnd && scroll.offset > 8), JSON.stringify(scroll));
  await page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, 'e2e-lookup-card-candidates.png') });

  const save = page.locator('.popup-lookup-candidate').filter({ hasText: 'tirar uma soneca' }).getByRole('button', { name: 'Save' });
  await save.dblclick();
  await page.locator('.popup-lookup-candidate').filter({ hasText: 'tirar uma soneca' }).getByRole('button', { name: 'Saved' }).waitFor();
  assert.equal(db("SELECT count(*) FROM vocabulary_gaps WHERE query_text = 'tirar uma soneca'"), '1');
  assert.equal(db('SELECT count(*) FROM vocabulary_gaps'), '1');
  assert.deepEqual(errors, []);
  await page.close();
});

test('one candidate: no label, no jump; Discuss in chat opens the exchange in Ask', async () => {
  const { page, errors } = await openPopup();
  await lookUp([{ text: 'tirar uma soneca', meaning: 'to take a nap' }]);
  await page.getByRole('button', { name: 'Discuss in chat' }).waitFor();
  assert.equal(await page.getByText('For practice', { exact: true }).count(), 0);
  assert.equal(await page.getByRole('button', { name: /For practice ·/ }).count(), 0);
  await page.getByRole('button', { name: 'Discuss in chat' }).click();
  await page.locator('.popup-card').waitFor({ state: 'detached' });
  await main.locator('.ask-user').getByText(selection).waitFor();
  await main.getByText('After lunch I like to take a nap on the sofa.').first().waitFor();
  const state = await invoke(main, 'ask.getState');
  assert.deepEqual(
    state.messages.map((m) => `${m.role}/${m.operation}`),
    ['user/lookup', 'assistant/lookup'],
  );
  assert.deepEqual(errors, []);
  await page.close();
});
