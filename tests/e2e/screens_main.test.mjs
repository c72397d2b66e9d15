// The main window at its default size (800×600) in both interface languages and both themes: every screen and
// state the user reaches fits without horizontal scrolling and has no serious accessibility fault; dialogs keep
// the keyboard; the profile list and the "add a language" menu work by keys alone.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { invoke, launchBrowser, scratchDir, screenFindings, startServe } from './harness.mjs';

let scratch, serve, browser, page;
const errors = [];
const combos = [
  ['en', 'light'],
  ['en', 'dark'],
  ['ru', 'light'],
  ['ru', 'dark'],
];

const value = (name, args) => invoke(page, name, args);
const open = async () => {
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
};

// Screenshots go to the build directory; with LUMETRA_UPDATE_DOCS=1 the ones the README shows are also copied
// into docs/.
const docs = { 'en-light-onboarding-welcome': 'onboarding.png', 'en-light-settings': 'settings.png' };
async function shot(name) {
  await page.waitForTimeout(250); // colour transitions settle
  const path = join(process.env.LUMETRA_BINARY_DIR, `e2e-screens-${name}.png`);
  await page.screenshot({ path });
  if (process.env.LUMETRA_UPDATE_DOCS === '1' && docs[name]) {
    mkdirSync(join(process.env.LUMETRA_SOURCE_DIR, 'docs'), { recursive: true });
    copyFileSync(path, join(process.env.LUMETRA_SOURCE_DIR, 'docs', docs[name]));
  }
}

const findings = [];
async function check(state) {
  const found = await screenFindings(page);
  for (const f of found) findings.push(`${state}: ${f}`);
  await shot(state);
}

async function setLook(lang, theme) {
  await value('i18n.setLanguage', { code: lang });
  await page.waitForFunction((lang) => document.documentElement.lang === lang, lang);
  await page.emulateMedia({ colorScheme: theme });
  await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, theme);
}

before(async () => {
  scratch = scratchDir();
  serve = await startServe(scratch.dir);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  page.on('pageerror', (e) => errors.push(e.message));
});

after(async () => {
  await browser?.close();
  serve?.stop();
  scratch?.remove();
});

test('onboarding at 800×600: every step fits and reads right in en and ru, light and dark', async () => {
  for (const [lang, theme] of combos) {
    const name = `${lang}-${theme}`;
    await open();
    await setLook(lang, theme);
    await page.locator('.step-welcome').waitFor();
    await check(`${name}-onboarding-welcome`);
    await page.locator('.step-welcome button.primary').click();
    await page.locator('.step-connect form').waitFor();
    await check(`${name}-onboarding-account`);
    await page.locator('.switch-mode button.link').click();
    await page.locator('input[type="password"]').fill('sk-or-screens');
    await check(`${name}-onboarding-key`);
    await page.locator('.step-connect button.primary').click();
    await page.locator('.step-language').waitFor();

    // Six languages: the bar stays in place while the list grows, and the rows keep one height.
    const barTop = () => page.locator('.onboarding-bar').evaluate((e) => e.getBoundingClientRect().top);
    const top = await barTop();
    for (let i = 0; i < 6; i++) {
      await page.locator('.add-language .menu-button').click();
      await page.getByRole('menuitem').first().click();
    }
    assert.equal(await page.locator('.entry').count(), 6);
    await page.locator('.onboarding-body').evaluate((e) => (e.scrollTop = e.scrollHeight));
    assert.equal(await barTop(), top, 'the progress bar and Back stay on screen');
    const heights = await page.locator('.entry').evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().height)));
    assert.equal(new Set(heights).size, 1, `rows of one height: ${heights}`);
    await check(`${name}-onboarding-languages`);
  }
  assert.deepEqual(findings, []);
  assert.deepEqual(errors, []);
});

test('onboarding: the interface language follows the choice at once; "+ Add a language" adds one per choice', async () => {
  await open();
  await setLook('en', 'light');
  await page.locator('.step-welcome button.primary').click();
  await page.locator('.switch-mode button.link').click();
  await page.locator('input[type="password"]').fill('sk-or-screens');
  await page.locator('.step-connect button.primary').click();
  await page.getByRole('heading', { name: 'What are you learning?' }).waitFor();

  await page.getByLabel('Interface language').selectOption('ru');
  await page.getByRole('heading', { name: /Что ты изучаешь/ }).waitFor();
  assert.equal((await value('i18n.getState')).language, 'ru');
  await page.getByLabel('Язык интерфейса').selectOption('en');
  await page.getByRole('heading', { name: 'What are you learning?' }).waitFor();

  // Arrow keys only move inside the menu; Enter adds exactly one language, and a chosen one is not offered again.
  const adder = page.getByRole('button', { name: '+ Add a language' });
  await adder.focus();
  await page.keyboard.press('ArrowDown');
  const menu = page.getByRole('menu');
  await menu.waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('.entry').count(), 0, 'moving in the menu adds nothing');
  await page.keyboard.press('Enter');
  await menu.waitFor({ state: 'detached' });
  assert.deepEqual(await page.locator('.entry').evaluateAll((els) => els.map((e) => e.dataset.lang)), ['pt-PT']);
  assert.ok(await page.getByRole('button', { name: '+ Add another language' }).evaluate((e) => e === document.activeElement));
  await page.keyboard.press('Enter');
  const offered = await page.getByRole('menuitem').allInnerTexts();
  assert.ok(!offered.includes('Portuguese') && offered.includes('English'), offered.join(','));
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.entry').count(), 1);
  // Each level select says which language it is for.
  await page.getByLabel('Your level: Portuguese').waitFor();
  const progress = page.getByRole('progressbar');
  assert.equal(await progress.getAttribute('aria-valuetext'), 'Step 3 of 3');
  assert.deepEqual(errors, []);
});

test('the application at 800×600: Settings, its states and dialogs fit in en and ru, light and dark', async () => {
  // Three profiles, so the profile list opens.
  await open();
  for (const [langCode, level] of [['pt-PT', 'B1'], ['pt-BR', 'A2'], ['de', 'C1']]) await value('profiles.addProfile', { langCode, level });
  await value('profiles.switchProfile', { id: (await value('profiles.getState')).profiles[0].id });
  for (const [lang, theme] of combos) {
    const name = `${lang}-${theme}`;
    await open();
    await setLook(lang, theme);
    await page.locator('.frame').waitFor();
    await page.locator('.nav-item').nth(3).click();
    await page.locator('.settings').waitFor();
    await check(`${name}-settings`);

    // A hotkey being changed with a pending combination: the row wraps, nothing is cut.
    const correct = page.locator('[data-hotkey="correct"]');
    await correct.scrollIntoViewIfNeeded();
    await correct.locator('button').first().click();
    await page.keyboard.press('Control+Shift+K');
    await correct.locator('.capture-box kbd').first().waitFor();
    const box = await correct.evaluate((row) => {
      const r = row.getBoundingClientRect();
      return [...row.querySelectorAll('button')].every((b) => b.getBoundingClientRect().right <= r.right + 0.5);
    });
    assert.ok(box, `${name}: the capture's buttons stay inside the row`);
    await check(`${name}-settings-hotkey-capture`);
    await page.keyboard.press('Escape');

    await page.locator('.add-profile').click();
    await page.getByRole('dialog').waitFor();
    await check(`${name}-settings-profile-dialog`);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    await page.locator('.profile-pill').click();
    await page.getByRole('listbox').waitFor();
    await check(`${name}-profile-list`);
    await page.keyboard.press('Escape');

    // The narrowest window: the sidebar collapses and the section list folds away.
    await page.setViewportSize({ width: 640, height: 480 });
    await page.locator('.sidebar.collapsed').waitFor();
    await page.locator('.settings.narrow').waitFor();
    await check(`${name}-settings-narrow`);
    await page.setViewportSize({ width: 800, height: 600 });
    await page.locator('.settings-nav').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: lang === 'en' ? 'Collapse sidebar' : /Свернуть/ }).click();
    await page.locator('.settings-nav').waitFor();
    await check(`${name}-settings-collapsed-sidebar`);
    await page.locator('.collapse-toggle').click();
  }
  assert.deepEqual(findings, []);
  assert.deepEqual(errors, []);
});

test('dialogs: focus moves in, Tab and Shift+Tab stay inside, Escape closes, focus returns to the opener', async () => {
  await open();
  await setLook('en', 'light');
  await page.locator('.nav-item').nth(3).click();
  const opener = page.getByRole('button', { name: '+ Add profile' });
  await opener.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Add a language' });
  await dialog.waitFor();
  const inside = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
  const focused = () => page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80));
  assert.ok(await inside(), 'focus moved into the dialog');
  assert.equal(await dialog.getByLabel('Language').evaluate((e) => e === document.activeElement), true, 'the first field has focus');

  // A full cycle forwards comes back to the start without ever leaving; backwards wraps too.
  const start = await focused();
  const seen = new Set();
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await inside(), `Tab ${i + 1} stayed in the dialog`);
    seen.add(await focused());
  }
  assert.ok(seen.size >= 3 && seen.has(start), `the cycle passes ${seen.size} controls and comes back`);
  await page.keyboard.press('Shift+Tab');
  assert.ok(await inside());
  // Only languages without a profile are offered.
  const offered = await dialog.getByLabel('Language').locator('option').allInnerTexts();
  assert.ok(!offered.includes('Portuguese') && !offered.includes('German') && offered.includes('English'), offered.join(','));

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.ok(await opener.evaluate((e) => e === document.activeElement), 'focus is back on "+ Add profile"');

  // The level grid is one Tab stop whose arrows move the choice.
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  const checked = () => dialog.locator('[role="radio"][aria-checked="true"]').innerText();
  await dialog.locator('[role="radio"][aria-checked="true"]').focus();
  await page.keyboard.press('ArrowRight');
  assert.match(await checked(), /^B2/);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  assert.match(await checked(), /^A2/);
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});

test('the profile list: arrows, Home and End move, Enter switches, Escape closes; focus returns to the pill', async () => {
  await open();
  await page.locator('.frame').waitFor();
  const state = () => value('profiles.getState');
  const { profiles } = await state();
  // The pill's name says the language as well as the short code it shows.
  await page.getByRole('button', { name: 'PT · B1 Portuguese — switch profile', exact: true }).waitFor();
  const pill = page.locator('.profile-pill');
  await pill.focus();
  await page.keyboard.press('ArrowDown');
  const list = page.getByRole('listbox');
  await list.waitFor();
  assert.ok(await list.evaluate((e) => e === document.activeElement), 'the list has the focus');
  const cursor = () => list.evaluate((e) => document.getElementById(e.getAttribute('aria-activedescendant'))?.textContent);
  assert.match(await cursor(), /Portuguese · B1/, 'starts on the active profile');
  await page.keyboard.press('End');
  assert.match(await cursor(), /German · C1/);
  await page.keyboard.press('ArrowDown');
  assert.match(await cursor(), /German · C1/, 'the end stops the cursor');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowDown');
  assert.match(await cursor(), /Brazilian Portuguese · A2/);

  // Escape closes without switching.
  await page.keyboard.press('Escape');
  await list.waitFor({ state: 'detached' });
  assert.ok(await pill.evaluate((e) => e === document.activeElement));
  assert.equal((await state()).activeId, profiles[0].id);

  // Enter switches to the profile under the cursor.
  await page.keyboard.press('Enter');
  await list.waitFor();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await list.waitFor({ state: 'detached' });
  await page.waitForFunction(async (id) => (await window.lumetra.invoke('profiles.getState')).activeId === id, profiles[2].id);
  await page.locator('.profile-pill', { hasText: 'DE · C1' }).waitFor();
  assert.ok(await pill.evaluate((e) => e === document.activeElement));
  assert.deepEqual(errors, []);
});

test('the Settings side list highlights the section it jumped to, and the one being read', async () => {
  await open();
  await page.locator('.nav-item').nth(3).click();
  // At 800 px the list shows beside a collapsed sidebar.
  await page.locator('.collapse-toggle').click();
  const active = () => page.locator('.settings-nav button.active').innerText();
  const settle = () =>
    page.waitForFunction(() => {
      const pane = document.querySelector('.settings-pane');
      const last = pane.dataset.lastTop;
      pane.dataset.lastTop = String(pane.scrollTop);
      return last === String(pane.scrollTop);
    }, undefined, { polling: 150 });
  // The short sections at the end cannot scroll to the top, yet the chosen one stays highlighted.
  for (const name of ['Updates', 'Logs', 'Feedback', 'Appearance', 'Correcting']) {
    await page.locator('.settings-nav').getByRole('button', { name }).click();
    await settle();
    assert.equal(await active(), name);
  }
  // Scrolling by hand: the section whose heading is in the top third of the pane is current.
  await page.locator('.settings-pane').evaluate((pane) => (pane.scrollTop = 0));
  await page.mouse.move(500, 300);
  await page.mouse.wheel(0, 1);
  const third = await page.locator('.settings-pane').evaluate((pane) => pane.clientHeight / 3);
  const top = await page
    .locator('[data-settings-section="correcting"]')
    .evaluate((s) => s.getBoundingClientRect().top - document.querySelector('.settings-pane').getBoundingClientRect().top);
  await page.locator('.settings-pane').evaluate((pane, y) => pane.scrollTo({ top: y }), top - third + 10);
  await page.waitForFunction(() => document.querySelector('.settings-nav button.active').innerText === 'Correcting');
  await page.locator('.settings-pane').evaluate((pane, y) => pane.scrollTo({ top: y }), top - third - 10);
  await page.waitForFunction(() => document.querySelector('.settings-nav button.active').innerText === 'Languages');
  assert.deepEqual(errors, []);
});
