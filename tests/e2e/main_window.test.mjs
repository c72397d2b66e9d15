// The main window in Chromium against the real core (serve mode): first run, the frame, Settings.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, scratchDir, startServe } from './harness.mjs';

let scratch, serve, browser, page;
const errors = [];
// Colour transitions settle before the picture is taken.
const shot = (name) =>
  page.waitForTimeout(300).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-main-${name}.png`) }));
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

  // Account mode: the form is there and sends only with an address (signing in has its own test).
  await page.getByRole('heading', { name: 'Connect your account.' }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Connect your account.', 'the next step starts at its title');
  assert.ok(await page.getByRole('button', { name: 'Send me a link' }).isDisabled());
  await page.getByLabel('Email').fill('learner@example.com');
  assert.ok(!(await page.getByRole('button', { name: 'Send me a link' }).isDisabled()));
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
  const add = async (name) => {
    await page.locator('.add-language .menu-button').click();
    await page.getByRole('menuitem', { name, exact: true }).click();
  };
  await add('Portuguese');
  await add('German');
  await add('Spanish');
  await page.getByRole('button', { name: '+ Add another language' }).click();
  const offered = await page.getByRole('menuitem').allInnerTexts();
  assert.ok(!offered.includes('Portuguese') && !offered.includes('German') && offered.includes('Dutch'), offered.join(','));
  await page.keyboard.press('Escape');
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

test('sidebar: dropdown switch, collapse survives a reload, navigate events', async () => {
  // The pill opens the list of profiles; choosing one switches.
  await page.locator('.profile-pill').click();
  await page.getByRole('option', { name: /Spanish · B2/ }).click();
  await page.locator('.profile-pill', { hasText: 'ES · B2' }).waitFor();
  assert.equal(await page.getByRole('listbox').count(), 0);
  // A click outside closes the list.
  await page.locator('.profile-pill').click();
  await page.getByRole('listbox').waitFor();
  await page.locator('.content').click();
  await page.getByRole('listbox').waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Collapse sidebar' }).click();
  assert.equal(await value('localStorage.getItem', { key: 'lumetra:sidebar-collapsed' }), '1');
  await open();
  const icon = page.getByRole('button', { name: 'Spanish — switch profile' });
  await icon.waitFor();
  await shot('frame-collapsed');
  await icon.click();
  await page.getByRole('button', { name: 'Collapse sidebar' }).waitFor();
  assert.equal(await value('localStorage.getItem', { key: 'lumetra:sidebar-collapsed' }), '0');

  // The core (or another window) navigates with a section id or an object; anything else is ignored.
  await page.evaluate(() => window.lumetra.emit('navigate', 'history'));
  await page.getByRole('heading', { name: 'History' }).waitFor();
  await page.evaluate(() => window.lumetra.emit('navigate', 'nowhere'));
  await page.evaluate(() => window.lumetra.emit('navigate', { page: 'settings' }));
  await page.locator('.settings').waitFor();
  assert.equal(await page.locator('.nav-item.current').innerText(), 'Settings');

  // The tray's History while the main window has no page: the page that starts shows History, once.
  await page.evaluate(() => window.lumetra.emit('navigate', 'ask'));
  await page.goto('about:blank');
  const logs = await browser.newPage();
  await logs.goto(`${serve.base}/?token=${serve.token}&window=logs`);
  await logs.waitForFunction(() => window.lumetra !== undefined);
  assert.equal(await logs.evaluate(() => window.lumetra.invoke('test.trayChoice', { id: 'history' })), true);
  await logs.close();
  await open();
  await page.getByRole('heading', { name: 'History' }).waitFor();
  await open();
  await page.locator('.nav-item.current').waitFor();
  assert.notEqual(await page.locator('.nav-item.current').innerText(), 'History');
  await page.evaluate(() => window.lumetra.emit('navigate', { page: 'settings' }));
  await page.locator('.settings').waitFor();
});

test('settings: theme, interface language, AI access', async () => {
  await page.locator('.settings').waitFor();
  const root = () => page.evaluate(() => document.documentElement.dataset.theme);
  await page.getByRole('button', { name: 'Dark', exact: true }).click();
  assert.equal(await root(), 'dark');
  assert.equal(await value('localStorage.getItem', { key: 'lumetra.theme' }), 'dark');
  await shot('settings-dark');
  await page.getByRole('button', { name: 'Light', exact: true }).click();
  assert.equal(await root(), 'light');
  await shot('settings-light');

  // "System" follows the platform; an unknown stored value counts as "system".
  await value('localStorage.setItem', { key: 'lumetra.theme', value: 'blue' });
  await page.emulateMedia({ colorScheme: 'dark' });
  await open();
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal(await page.getByRole('button', { name: 'System', exact: true }).getAttribute('aria-pressed'), 'true');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');

  // Signed out: the account row is disabled and the own-key fields show the stored key.
  const account = page.getByRole('radio', { name: /Lumetra account/ });
  assert.ok(await account.isDisabled());
  assert.ok(await page.getByRole('radio', { name: /Your own API key/ }).isChecked());
  await page.getByText('Sign in (Account, above) to generate through your Lumetra credits.').waitFor();
  const key = page.locator('#settings-api-key');
  await page.waitForFunction(() => document.querySelector('#settings-api-key').value === 'sk-or-test-123');
  // Settings stores the key exactly as typed.
  await key.fill(' sk-spaced ');
  const saveKey = page.locator('.own-key .inline').first().getByRole('button');
  await saveKey.click();
  await page.locator('.own-key').getByRole('button', { name: 'Saved' }).waitFor();
  assert.equal(await value('get_api_key'), ' sk-spaced ');
  await page.locator('#settings-model').fill('');
  assert.ok(await page.locator('.own-key .inline').nth(1).getByRole('button').isDisabled());
  await page.locator('#settings-model').fill('vendor/model-x');
  await page.locator('.own-key .inline').nth(1).getByRole('button').click();
  await page.waitForFunction(async () => (await window.lumetra.invoke('settings.get', { key: 'model' })) === 'vendor/model-x');

  // The interface language changes the page's texts and is stored by the core.
  await page.getByLabel('Interface language').selectOption('ru');
  await page.getByRole('heading', { name: 'Настройки' }).waitFor();
  await page.locator('.nav-item', { hasText: 'Чат' }).waitFor();
  assert.equal(await setting('interfaceLanguage'), 'ru');
  await page.getByLabel('Язык интерфейса').selectOption('en');
  await page.getByRole('heading', { name: 'Settings', exact: true }).waitFor();
  assert.equal(await setting('interfaceLanguage'), 'en');
});

test('settings: profiles are added, switched, edited and removed', async () => {
  const row = (code) => page.locator(`.profile-row[data-profile="${code}"]`);
  await page.getByRole('button', { name: '+ Add profile' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add a language' });
  await dialog.getByLabel('Language').selectOption('de');
  await dialog.getByRole('radio', { name: /C1/ }).click();
  await shot('settings-profile-dialog');
  await dialog.getByRole('button', { name: 'Add language' }).click();
  await row('de').getByText('Active').waitFor();
  assert.deepEqual(await profiles(), ['pt-PT B1', 'es B2', 'de C1']);
  await page.locator('.profile-pill', { hasText: 'DE · C1' }).waitFor();

  // Pressing a row switches to it.
  await row('pt-PT').locator('.profile-row-main').click();
  await row('pt-PT').getByText('Active').waitFor();

  // Edit: the language is fixed, the level changes.
  await row('pt-PT').getByRole('button', { name: 'Edit' }).click();
  const edit = page.getByRole('dialog', { name: 'Edit profile' });
  assert.ok(await edit.getByLabel('Language').isDisabled());
  assert.equal(await edit.getByRole('radio', { name: /B1/ }).getAttribute('aria-checked'), 'true');
  await edit.getByRole('radio', { name: /B2/ }).click();
  await edit.getByRole('button', { name: 'Save changes' }).click();
  await row('pt-PT').getByText('Portuguese · B2').waitFor();

  // Remove, until one is left: then Remove is not offered.
  for (const code of ['de', 'es']) {
    await row(code).getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
    await row(code).waitFor({ state: 'detached' });
  }
  assert.deepEqual(await profiles(), ['pt-PT B2']);
  await row('pt-PT').getByRole('button', { name: 'Edit' }).click();
  await page.getByRole('dialog', { name: 'Edit profile' }).waitFor();
  assert.equal(await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).count(), 0);
  await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
  assert.equal(await page.getByRole('dialog').count(), 0);
});

test('settings: hotkey capture, conflict, reset; the result toggles', async () => {
  const correct = page.locator('[data-hotkey="correct"]');
  const lookup = page.locator('[data-hotkey="lookup"]');
  const caps = (row) => row.locator('kbd').allInnerTexts();
  // The side list scrolls the section's top to 16 px below the pane's top and follows the scroll.
  const sectionTop = (id) =>
    page.evaluate((id) => {
      const pane = document.querySelector('.settings-pane');
      return document.querySelector(`[data-settings-section="${id}"]`).getBoundingClientRect().top - pane.getBoundingClientRect().top;
    }, id);
  const activeItem = () => page.locator('.settings-nav button.active').innerText();
  await page.getByRole('button', { name: 'Correcting' }).click();
  await page.waitForFunction(() => {
    const pane = document.querySelector('.settings-pane');
    const s = document.querySelector('[data-settings-section="correcting"]');
    return Math.abs(s.getBoundingClientRect().top - pane.getBoundingClientRect().top - 16) < 1;
  });
  assert.equal(await activeItem(), 'Correcting');
  // The user takes over the scrolling.
  await page.locator('.settings-pane').hover();
  await page.mouse.wheel(0, -1);
  await page.locator('.settings-pane').evaluate((pane) => pane.scrollTo({ top: 0 }));
  await page.waitForFunction(() => document.querySelector('.settings-nav button.active').innerText === 'Account');
  // By hand, the current section is the last whose heading is in the top third of the pane.
  const languagesTop = await sectionTop('languages');
  const third = Math.floor(await page.locator('.settings-pane').evaluate((pane) => pane.clientHeight / 3));
  await page.locator('.settings-pane').evaluate((pane, y) => pane.scrollTo({ top: y }), languagesTop - third + 1);
  await page.waitForFunction(() => document.querySelector('.settings-nav button.active').innerText === 'Languages');
  await page.locator('.settings-pane').evaluate((pane, y) => pane.scrollTo({ top: y }), languagesTop - third - 2);
  await page.waitForFunction(() => document.querySelector('.settings-nav button.active').innerText === 'Appearance');
  await page.getByRole('button', { name: 'Correcting' }).click();
  assert.deepEqual(await caps(correct), ['Ctrl', 'Shift', 'C']);

  // Capture: a key alone and a lone modifier give nothing; Control+Shift+K is taken.
  await correct.getByRole('button', { name: 'Change' }).click();
  await correct.getByText('Press a key combination…').waitFor();
  await page.keyboard.press('k');
  await page.keyboard.press('Shift');
  await correct.getByText('Press a key combination…').waitFor();
  assert.equal(await correct.getByRole('button', { name: 'Save' }).count(), 0);
  await page.keyboard.press('Control+Shift+K');
  assert.deepEqual(await caps(correct), ['Ctrl', 'Shift', 'K']);
  await shot('settings-hotkey-capture');
  await correct.getByRole('button', { name: 'Save' }).click();

  const registered = (await call('hotkeys.getState')).e === undefined;
  if (registered) {
    await correct.getByText('Saved').waitFor();
    assert.deepEqual(await caps(correct), ['Ctrl', 'Shift', 'K']);
    assert.equal(await setting('hotkey'), 'Control+Shift+K');
  } else {
    // Without the core's hotkey commands the Save is refused and nothing is written.
    await correct.getByText('command hotkeys.set not found').waitFor();
    assert.equal(await setting('hotkey'), 'CommandOrControl+Shift+C');
    await correct.getByRole('button', { name: 'Cancel' }).click();
  }

  // The look-up hotkey cannot take the correction hotkey's keys; Escape cancels the capture.
  const taken = await setting('hotkey');
  await lookup.getByRole('button', { name: 'Change' }).click();
  await lookup.getByText('Press a key combination…').waitFor();
  await page.keyboard.press(taken === 'Control+Shift+K' ? 'Control+Shift+K' : 'Control+Shift+C');
  await lookup.getByRole('button', { name: 'Save' }).click();
  await lookup.getByText('That shortcut is already used by the other hotkey.').waitFor();
  assert.equal(await setting('lookupHotkey'), 'CommandOrControl+Shift+E');
  await page.keyboard.press('Escape');
  await lookup.getByRole('button', { name: 'Change' }).waitFor();
  assert.deepEqual(await caps(lookup), ['Ctrl', 'Shift', 'E']);

  // Reset appears only for a changed hotkey and brings back the default.
  assert.equal(await lookup.getByRole('button', { name: 'Reset' }).count(), 0);
  if (registered) {
    await correct.getByRole('button', { name: 'Reset' }).click();
    // "Saved" may still show from the Save above: wait for the caps themselves.
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-hotkey="correct"] kbd')].map((k) => k.textContent).join('+') === 'Ctrl+Shift+C',
    );
    await correct.getByText('Saved').waitFor();
    assert.equal(await setting('hotkey'), 'CommandOrControl+Shift+C');
    assert.equal(await correct.getByRole('button', { name: 'Reset' }).count(), 0);
  }

  // A capture left unfinished (another section) gives the hotkey back: it still works elsewhere.
  if (registered) {
    await lookup.getByRole('button', { name: 'Change' }).click();
    await lookup.getByText('Press a key combination…').waitFor();
    await page.waitForFunction(async () => !(await window.lumetra.invoke('test.shortcuts')).includes('CommandOrControl+Shift+E'));
    await page.locator('.nav-item', { hasText: 'History' }).click();
    await page.getByRole('heading', { name: 'History' }).waitFor();
    await page.waitForFunction(async () => (await window.lumetra.invoke('test.shortcuts')).includes('CommandOrControl+Shift+E'));
    await page.locator('.nav-item', { hasText: 'Settings' }).click();
    await page.getByRole('button', { name: 'Correcting' }).click();
  }

  // By keys alone: Enter starts the capture, a bare Tab or Shift+Tab is never taken, Enter saves, Escape cancels.
  if (registered) {
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    await correct.getByRole('button', { name: 'Change' }).focus();
    await page.keyboard.press('Enter');
    await correct.getByText('Press a key combination…').waitFor();
    await page.keyboard.press('Control+Alt+J');
    assert.deepEqual(await caps(correct), ['Ctrl', 'Alt', 'J']);
    await page.keyboard.press('Enter');
    await correct.getByText('Saved').waitFor();
    assert.equal(await setting('hotkey'), 'Control+Alt+J');
    assert.equal(await focused(), 'Change', 'the focus is back on Change');
    // Tab and Shift+Tab move the focus and are never taken; Tab reaches Cancel, then Save.
    await page.keyboard.press('Enter');
    await correct.getByText('Press a key combination…').waitFor();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    await correct.getByText('Press a key combination…').waitFor();
    assert.equal(await focused(), 'Cancel');
    await page.keyboard.press('Control+Alt+L');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Save');
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-hotkey="correct"] kbd')].map((k) => k.textContent).join('+') === 'Ctrl+Alt+L',
    );
    assert.equal(await setting('hotkey'), 'Control+Alt+L');
    await correct.getByRole('button', { name: 'Change' }).focus();
    await page.keyboard.press('Enter');
    await correct.getByText('Press a key combination…').waitFor();
    await page.keyboard.press('Escape');
    await correct.getByRole('button', { name: 'Change' }).waitFor();
    assert.equal(await setting('hotkey'), 'Control+Alt+L');
    await correct.getByRole('button', { name: 'Reset' }).click();
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-hotkey="correct"] kbd')].map((k) => k.textContent).join('+') === 'Ctrl+Shift+C',
    );
  }

  // The two toggles never end up both off; the copy hint shows while auto-paste is off.
  const autoPaste = page.getByRole('switch', { name: 'Auto-paste corrected text' });
  const showPopup = page.getByRole('switch', { name: 'Show result popup' });
  const hint = page.getByText("Use the popup's Copy button to get the corrected text.");
  assert.equal(await hint.count(), 0);
  await autoPaste.click();
  await hint.waitFor();
  assert.equal(await setting('autoPaste'), false);
  await showPopup.click();
  // Auto-paste goes back on first, then the popup goes off: the state once both are written.
  await page.waitForFunction(async () => (await window.lumetra.invoke('settings.get', { key: 'showPopup' })) === false);
  assert.equal(await setting('autoPaste'), true);
  await page.getByRole('switch', { name: 'Show result popup', checked: false }).waitFor();
  assert.ok(await autoPaste.isChecked());
  await hint.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});

test('settings: the hotkey rows follow a change another window made', async () => {
  await page.evaluate(() => window.lumetra.emit('navigate', { page: 'settings' }));
  const lookup = page.locator('[data-hotkey="lookup"]');
  const capsAre = (text) =>
    page.waitForFunction((text) => [...document.querySelectorAll('[data-hotkey="lookup"] kbd')].map((k) => k.textContent).join('+') === text, text);
  await capsAre('Ctrl+Shift+E');
  const other = await browser.newPage();
  try {
    await other.goto(`${serve.base}/?token=${serve.token}&window=main`);
    await other.waitForFunction(() => window.lumetra);
    const otherValue = (name, args) => other.evaluate(({ name, args }) => window.lumetra.invoke(name, args), { name, args });
    await otherValue('hotkeys.set', { kind: 'lookup', accelerator: 'Control+Alt+L' });
    await capsAre('Ctrl+Alt+L');
    await lookup.getByRole('button', { name: /^Reset/ }).waitFor();
    await otherValue('hotkeys.reset', { kind: 'lookup' });
    await capsAre('Ctrl+Shift+E');
    await lookup.getByRole('button', { name: /^Reset/ }).waitFor({ state: 'detached' });
  } finally {
    await other.close();
  }
  assert.deepEqual(errors, []);
});
