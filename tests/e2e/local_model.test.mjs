// A model on this computer, in Chromium against the real core (serve mode) and the model emulator speaking a
// local server's dialect: onboarding's third choice at 800×600 in both languages, the model list and the
// Test button, then Settings showing the route, its privacy and no credits, an Ask exchange through it, and a
// practice session (generation and a judged answer) during which the core talks to no host but that server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { dbValue, invoke, launchBrowser, scratchDir, screenFindings, startEmulator, startServe } from './harness.mjs';

let scratch, emulator, serve, browser, page;
const errors = [];
const findings = [];

const value = (name, args) => invoke(page, name, args);
const open = async () => {
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
};

async function check(state) {
  for (const f of await screenFindings(page)) findings.push(`${state}: ${f}`);
  await page.waitForTimeout(250); // colour transitions settle
  await page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-local-model-${state}.png`) });
}

async function setLook(lang, theme) {
  await value('i18n.setLanguage', { code: lang });
  await page.waitForFunction((lang) => document.documentElement.lang === lang, lang);
  await page.emulateMedia({ colorScheme: theme });
  await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, theme);
}

before(async () => {
  scratch = scratchDir();
  emulator = await startEmulator(scratch.dir);
  await emulator.config({ dialect: 'local', localModels: ['llama3.2:latest', 'qwen2.5:7b'] });
  serve = await startServe(scratch.dir, ['--endpoints', emulator.endpoints]);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  page.on('pageerror', (e) => errors.push(e.message));
});

after(async () => {
  await browser?.close();
  serve?.stop();
  emulator?.stop();
  scratch?.remove();
});

test('onboarding offers a model on this computer: list, Test and privacy fit 800×600 in en and ru', async () => {
  const address = `${emulator.base}/v1`;
  const texts = {
    en: { local: 'Your text stays on this computer', reached: 'Server reached' },
    ru: { local: 'Твой текст остаётся на этом компьютере', reached: 'Сервер отвечает' },
  };
  for (const [lang, theme] of [
    ['en', 'light'],
    ['ru', 'dark'],
    ['en', 'dark'],
    ['ru', 'light'],
  ]) {
    const name = `${lang}-${theme}`;
    await open();
    await setLook(lang, theme);
    await page.locator('.step-welcome button.primary').click();
    await page.locator('.other-mode button.link').click();
    await page.locator('.local-server').waitFor();
    // The usual Ollama address is offered, and it is this computer.
    assert.equal(await page.locator('#onboarding-local-address').inputValue(), 'http://127.0.0.1:11434/v1');
    await page.locator('[data-privacy="this_computer"]').waitFor();
    assert.equal((await page.locator('.privacy').textContent()).trim(), texts[lang].local);
    await check(`${name}-onboarding-local`);

    // Another host over plain HTTP is called out.
    await page.locator('#onboarding-local-address').fill('http://gpu-box.lan:11434/v1');
    await page.locator('[data-privacy="unencrypted"]').waitFor();

    await page.locator('#onboarding-local-address').fill(address);
    await page.locator('[data-privacy="this_computer"]').waitFor();
    await page.locator('.local-server .field').nth(1).locator('button').click();
    await page.locator('#onboarding-local-model option[value="qwen2.5:7b"]').waitFor({ state: 'attached' });
    assert.equal(await page.locator('#onboarding-local-model').inputValue(), 'llama3.2:latest');

    await emulator.script({ content: { ok: true } });
    await page.locator('.local-server .field').nth(2).locator('button').click();
    await page.locator('.local-check').waitFor();
    assert.equal(await page.locator('.local-check li.passed').count(), 3);
    assert.ok((await page.locator('.local-check').textContent()).includes(texts[lang].reached));
    await check(`${name}-onboarding-local-tested`);
  }

  // Continue stores the route; the languages step follows.
  await setLook('en', 'light');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.locator('.step-language').waitFor();
  assert.equal(await value('settings.get', { key: 'provider' }), 'local');
  assert.equal(await value('settings.get', { key: 'preferOwnKey' }), false);
  assert.equal(await value('settings.get', { key: 'localBaseUrl' }), address);
  assert.equal(await value('settings.get', { key: 'localModel' }), 'llama3.2:latest');
  assert.deepEqual(findings, []);
  assert.deepEqual(errors, []);
});

const phrasings = {
  reply: 'Here are a few ways to say it.',
  variants: [
    { text: 'Podemos passar a reunião para sexta?', translation: 'Can we move the meeting to Friday?', formality: 'neutral' },
    { text: 'Seria possível remarcar a reunião para sexta-feira?', translation: 'Would it be possible to reschedule to Friday?', formality: 'formal' },
    { text: 'Mudamos a reunião pra sexta?', translation: 'Shall we move it to Friday?', formality: 'informal' },
  ],
  notes: '',
  learnerCorrection: null,
};

test('Ask answers through the local server only, and Settings shows the route without credits', async () => {
  await page.locator('.add-language .menu-button').click();
  await page.getByRole('menuitem', { name: 'Portuguese', exact: true }).click();
  await page.getByRole('button', { name: 'Start writing' }).click();

  const composer = page.getByRole('textbox', { name: 'Ask in your own language…' });
  await composer.waitFor();
  const before = (await emulator.requests()).requests.length;
  await emulator.script({ content: phrasings });
  await composer.fill('How do I say "move the meeting to Friday"?');
  await composer.press('Enter');
  await page.getByRole('heading', { name: 'Ways to say it' }).waitFor();
  const sent = (await emulator.requests()).requests.slice(before);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].route, 'local');
  assert.equal(sent[0].authorization, null);
  assert.equal(sent[0].body.model, 'llama3.2:latest');
  // Nothing ever went to the own-key or the proxy routes.
  assert.deepEqual([...new Set((await emulator.requests()).requests.map((r) => r.route))].sort(), ['local', 'models']);
  // The journal row is written after the answer is shown.
  const journal = () => dbValue(scratch.dir, "SELECT coalesce(group_concat(model || '/' || status), '') FROM llm_requests");
  for (let i = 0; i < 100 && journal() === ''; i++) await page.waitForTimeout(50);
  assert.equal(journal(), 'llama3.2:latest/success');

  await page.getByRole('button', { name: 'Settings' }).first().click();
  const local = page.getByRole('radio', { name: /A model on this computer/ });
  await local.waitFor();
  assert.ok(await local.isChecked());
  await page.waitForFunction(() => document.querySelector('#settings-local-model')?.value === 'llama3.2:latest');
  await page.locator('[data-privacy="this_computer"]').waitFor();
  assert.equal(await page.getByText('Buy credits').count(), 0);
  await page.waitForFunction(() => document.querySelector('#settings-local-timeout')?.value === '120');
  await page.locator('#settings-local-timeout').fill('300');
  await page.locator('#settings-local-timeout').press('Tab');
  await page.keyboard.press('Enter'); // the Save beside it, by keyboard
  await page.waitForFunction(async () => (await window.lumetra.invoke('settings.get', { key: 'localTimeoutSeconds' })) === 300);
  await page.locator('#settings-local-address').scrollIntoViewIfNeeded();
  await check('en-light-settings-local');
  await setLook('ru', 'dark');
  await page.locator('[data-privacy="this_computer"]').waitFor();
  await check('ru-dark-settings-local');
  assert.deepEqual(findings, []);
  assert.deepEqual(errors, []);
});

// The peers of every TCP connection the core holds, but the browser's own connections to the served port.
function corePeers() {
  const served = new URL(serve.base).port;
  const lines = execFileSync('ss', ['-tnpH', 'state', 'established'], { encoding: 'utf8' }).split('\n');
  const peers = lines
    .filter((line) => line.includes(`pid=${serve.pid},`))
    .map((line) => line.trim().split(/\s+/))
    .filter(([, , local]) => !local.endsWith(`:${served}`))
    .map(([, , , peer]) => peer);
  return [...new Set(peers)];
}

// Waits until the emulator holds a model request after the first COUNT (a slow reply keeps its connection
// open), then checks that the only host the core is connected to is the configured server. A model list the
// page asks for meanwhile goes to the same server and may come before or after it.
async function onlyTheLocalServerWhile(count, what) {
  const since = async () => (await emulator.requests()).requests.slice(count);
  for (let i = 0; i < 200 && !(await since()).some((r) => r.route === 'local'); i++) await page.waitForTimeout(25);
  const sent = await since();
  assert.equal(sent.filter((r) => r.route === 'local').length, 1, `one request for ${what}`);
  assert.deepEqual(sent.filter((r) => !['local', 'models', 'tags'].includes(r.route)), [], what);
  assert.deepEqual(corePeers(), [`127.0.0.1:${new URL(emulator.base).port}`], `the core's connections during ${what}`);
}

test('a practice session is generated and judged through the local server, which is the only host contacted', async () => {
  const sentence = (correct, incorrect, translation, fixed) => ({
    correct,
    incorrect,
    translation,
    teachingFeedback: [{ original: 'mora', fixed, explanation: 'The verb agrees with the subject of the sentence.' }],
  });
  await value('test.saveGap', { kind: 'chatSource', queryText: 'moro', translation: 'I live' });
  let count = (await emulator.requests()).requests.length;
  await emulator.script({
    content: {
      materials: [
        {
          pattern: 'Chat source: moro\nMeaning: I live',
          focus: 'moro',
          sentences: [
            sentence('Eu moro em Lisboa com a minha família.', 'Eu mora em Lisboa com a minha família.', 'I live in Lisbon with my family.', 'moro'),
            sentence('Nós moramos perto da praia.', 'Nós mora perto da praia.', 'We live near the beach.', 'moramos'),
          ],
        },
      ],
    },
    delayMs: 3000,
  });
  await open();
  await setLook('en', 'light'); // the last test ended in Russian
  await page.getByRole('button', { name: 'Practice', exact: true }).click();
  await onlyTheLocalServerWhile(count, 'the generation');
  await page.getByRole('button', { name: 'I know this' }).waitFor({ timeout: 8000 });

  // The first exercise that needs the judge gets an alternative answer; the others are skipped.
  const state = () => value('practice.getState');
  for (let s = await state(); !['translate', 'fix'].includes(s.current.type); s = await state()) {
    assert.ok(s.currentIndex + 1 < s.total, 'a session without an exercise for the judge');
    await page.getByRole('button', { name: 'I know this' }).click();
    await page.waitForFunction((i) => document.querySelector('.position')?.textContent.startsWith(`${i + 1} /`), s.currentIndex + 1);
  }
  const exercise = (await state()).current;
  count = (await emulator.requests()).requests.length;
  await emulator.script({ content: { verdict: 'equivalent', errors: [], advice: [], deviation: null }, delayMs: 3000 });
  const field = page.getByLabel('Your answer');
  await field.fill(`${exercise.correctAnswer} mesmo`);
  await field.press('Enter');
  await onlyTheLocalServerWhile(count, 'the judged answer');
  await page.locator('.status-line.ok').waitFor();
  assert.deepEqual([...new Set((await emulator.requests()).requests.map((r) => r.route))].sort(), ['local', 'models']);
  assert.deepEqual(errors, []);
});
