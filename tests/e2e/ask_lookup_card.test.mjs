// The popup's look-up card in Chromium against the real core (serve mode): the look-up hotkey runs with a
// selection on the fake desktop and the model emulator answering over HTTP.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, scratchDir, screenFindings, startServe } from './harness.mjs';

let scratch, emulator, llm, serve, browser, main;
const root = process.env.LUMETRA_SOURCE_DIR;
const selection = 'Depois do almoço gosto de tirar uma soneca no sofá';

async function value(page, name, args = {}) {
  const r = await page.evaluate(
    ({ name, args }) => window.lumetra.invoke(name, args).then((v) => ({ v }), (e) => ({ e: e.message })),
    { name, args },
  );
  assert.equal(r.e, undefined, `${name} failed: ${r.e}`);
  return r.v;
}
const script = (...replies) =>
  fetch(`${llm}/_control/script`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ replies }) });
const db = (sql) =>
  execFileSync('python3', ['-c', 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])', join(scratch.dir, 'config', 'lumetra.db'), sql])
    .toString()
    .trim();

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
  emulator = spawn('python3', [join(root, 'testing', 'llm', 'emulator.py'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    emulator.stdout.on('data', (c) => {
      out += c;
      const m = /^PORT (\d+)/m.exec(out);
      if (m) resolve(m[1]);
    });
    emulator.on('exit', (code) => reject(new Error(`emulator exited with ${code}`)));
  });
  llm = `http://127.0.0.1:${port}`;
  const endpoints = join(scratch.dir, 'endpoints.json');
  execFileSync('python3', ['-c', 'import json,sys; json.dump({"openRouterBaseUrl": sys.argv[1] + "/api/v1", "proxyBaseUrl": sys.argv[1] + "/v1"}, open(sys.argv[2], "w"))', llm, endpoints]);
  serve = await startServe(scratch.dir, ['--endpoints', endpoints]);
  browser = await launchBrowser();
  main = await browser.newPage();
  await main.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await main.waitForFunction(() => window.lumetra);
  await value(main, 'save_api_key', { key: 'sk-or-test' });
  const pt = await value(main, 'profiles.addProfile', { langCode: 'pt-PT', level: 'B1' });
  await value(main, 'profiles.switchProfile', { id: pt });
});

after(async () => {
  await browser?.close();
  serve?.stop();
  emulator?.kill('SIGTERM');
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
  await script(lookupReply(candidates));
  await value(main, 'test.setSelection', { text: selection });
  await value(main, 'test.hotkey', { action: 'lookup' });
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
  for (const language of ['ru', 'en']) {
    await value(main, 'i18n.setLanguage', { code: language });
    await page.waitForFunction((l) => document.documentElement.lang === l, language);
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      assert.deepEqual(await screenFindings(page), [], `${language} ${theme}`);
    }
    if (language === 'ru') await page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, 'e2e-lookup-card-ru.png') });
  }
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));

  await jump.click();
  await page.waitForTimeout(700);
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
  const state = await value(main, 'ask.getState');
  assert.deepEqual(
    state.messages.map((m) => `${m.role}/${m.operation}`),
    ['user/lookup', 'assistant/lookup'],
  );
  assert.deepEqual(errors, []);
  await page.close();
});
