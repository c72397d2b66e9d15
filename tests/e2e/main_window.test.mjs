// The main window in Chromium against the real core (serve mode): first run, the frame, Settings.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, scratchDir, startServe } from './harness.mjs';

let scratch, serve, browser, page;
const errors = [];
const shot = (name) => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-main-${name}.png`) });
const call = (name, args = {}) =>
  page.evaluate(({ name, args }) => window.lumetra.invoke(name, args).then((v) => ({ v }), (e) => ({ e: e.message })), { name, args });
async function value(name, args) {
  const r = await call(name, args);
  assert.equal(r.e, undefined, `${name} failed: ${r.e}`);
  return r.v;
}
const setting = (key) => value('settings.get', { key });
const profiles = async () => (await value('profiles.getState')).profiles.map((p) => `${p.langCode} ${p.level}`);
const open = () => page.goto(`${serve.base}/?token=${serve.token}&window=main`);

before(async () => {
  scratch = scratchDir();
  serve = await startServe(scratch.dir);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
  page.on('pageerror', (e) => errors.push(e.message));
});

after(async () => {
  await browser?.close();
  serve?.stop();
  scratch?.remove();
});

test('first run: welcome, own key, languages, then the frame with the profile', async () => {
  await open();
  await page.getByRole('heading', { name: 'Learn by writing.' }).waitFor();
  assert.equal(await page.getByRole('button', { name: /Back/ }).count(), 0, 'no back button on the first step');
  await shot('onboarding-welcome');
  await page.getByRole('button', { name: 'Get started' }).click();

  // Account mode: the form is there, and sending says signing in is not available yet.
  await page.getByRole('heading', { name: 'Connect your account.' }).waitFor();
  await page.getByLabel('Email').fill('learner@example.com');
  await page.getByRole('button', { name: 'Send magic link' }).click();
  await page.getByRole('status').filter({ hasText: 'not available' }).waitFor();
  await shot('onboarding-account');
  await page.getByRole('button', { name: 'Use your own API key →' }).click();

  // Key mode: an all-space key is refused; the key is stored trimmed, the model defaults.
  await page.getByRole('heading', { name: 'Bring your own key.' }).waitFor();
  const apiKey = page.getByLabel('API key');
  await apiKey.fill('   ');
  assert.ok(await page.getByRole('button', { name: 'Continue' }).isDisabled());
  await apiKey.fill('  sk-or-test-123  ');
  await shot('onboarding-key');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'What are you learning?' }).waitFor();
  assert.equal(await value('get_api_key'), 'sk-or-test-123');
  assert.equal(await setting('provider'), 'openrouter');
  assert.equal(await setting('model'), 'google/gemini-3-flash-preview');

  // Back to connect (still in key mode) and on again.
  await page.getByRole('button', { name: /Back/ }).click();
  await page.getByRole('heading', { name: 'Bring your own key.' }).waitFor();
  await page.getByLabel('Model · optional').fill(' openai/gpt-test ');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'What are you learning?' }).waitFor();
  assert.equal(await setting('model'), 'openai/gpt-test');

  // Languages: B1 by default, each language offered once, entries removable.
  const start = page.getByRole('button', { name: 'Start writing' });
  assert.ok(await start.isDisabled(), 'nothing to start with an empty list');
  await page.getByLabel('Add a language').selectOption('pt-PT');
  const adder = page.getByLabel('Add another language');
  await adder.selectOption('de');
  await adder.selectOption('es');
  const offered = await adder.locator('option').allInnerTexts();
  assert.ok(!offered.includes('Portuguese') && !offered.includes('German') && offered.includes('Dutch'), offered.join(','));
  await page.getByRole('button', { name: 'Remove German' }).click();
  const rows = page.locator('.entry');
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => `${e.dataset.lang} ${e.querySelector('select').value}`)), ['pt-PT B1', 'es B1']);
  await rows.nth(1).locator('select').selectOption('B2');
  await page.getByLabel('Interface language').selectOption('en');
  await shot('onboarding-language');
  await start.click();

  // The frame: the first profile is active and shown in the sidebar.
  await page.locator('.sidebar').waitFor();
  await page.locator('.profile-pill', { hasText: 'PT · B1' }).waitFor();
  assert.deepEqual(await profiles(), ['pt-PT B1', 'es B2']);
  const state = await value('profiles.getState');
  assert.equal(state.activeId, state.profiles[0].id);
  assert.equal((await value('i18n.getState')).language, 'en');
  await shot('frame');
  assert.deepEqual(errors, []);
});
