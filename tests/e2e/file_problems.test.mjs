// Files that let the user down, in Chromium against the real core (serve mode): a damaged database shows its
// own screen (reason, path, open the folder, start with a new database keeping the file), and Settings shows
// a settings file that cannot be read. Both screens meet the screen rules in both languages and themes.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { invoke, launchBrowser, scratchDir, screenFindings, startServe } from './harness.mjs';

const damaged = 'these are not the bytes of a database\n';
let scratch, serve, browser, page;
const errors = [];
const shot = (name) =>
  page.waitForTimeout(300).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-file-problems-${name}.png`) }));
const value = (name, args) => invoke(page, name, args);
const open = () => page.goto(`${serve.base}/?token=${serve.token}&window=main`);

// Every language and theme of the screen on show; `ready` waits for its heading in that language.
async function checkEveryLanguageAndTheme(name, ready) {
  await open();
  for (const language of ['en', 'ru']) {
    for (const theme of ['light', 'dark']) {
      await value('i18n.setLanguage', { code: language });
      await value('localStorage.setItem', { key: 'lumetra.theme', value: theme });
      await open();
      await ready(language);
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      await shot(`${name}-${language}-${theme}`);
      assert.deepEqual(await screenFindings(page), [], `${name} ${language} ${theme}`);
    }
  }
  await value('i18n.setLanguage', { code: 'en' });
  await value('localStorage.setItem', { key: 'lumetra.theme', value: 'light' });
}

before(async () => {
  scratch = scratchDir();
  mkdirSync(join(scratch.dir, 'config'), { recursive: true });
  writeFileSync(join(scratch.dir, 'config', 'lumetra.db'), damaged);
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

test('a damaged database: its screen, then a new database with the old file kept', async () => {
  const headings = { en: 'Your history could not be opened', ru: 'Не удалось открыть вашу историю' };
  await checkEveryLanguageAndTheme('database', (language) => page.getByRole('heading', { name: headings[language] }).waitFor());

  await open();
  await page.getByRole('heading', { name: headings.en }).waitFor();
  await page.getByText(join(scratch.dir, 'config', 'lumetra.db')).waitFor();
  await page.getByText('Lumetra cannot open its database file: the file is damaged.').waitFor();
  // Keyboard alone: the two actions are reachable with Tab.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Open data folder');
  await page.keyboard.press('Enter');
  // Once the folder has been handed to the opener, no error is shown.
  await page.getByRole('button', { name: 'Open data folder' }).and(page.locator('[aria-busy="false"]')).waitFor();
  assert.equal(await page.locator('.file-problem-error').count(), 0);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Start with a new database');
  await page.keyboard.press('Enter');

  // The first run starts on the new database; the damaged file is kept as it was.
  await page.getByRole('heading', { name: 'Learn by writing.' }).waitFor();
  const aside = readdirSync(join(scratch.dir, 'config')).filter((f) => f.startsWith('lumetra.db.damaged-'));
  assert.equal(aside.length, 1, `moved aside: ${aside}`);
  assert.equal(readFileSync(join(scratch.dir, 'config', aside[0]), 'utf8'), damaged);
  assert.equal((await value('database.getStatus')).problem, 'none');
  assert.deepEqual(errors, []);
});

test('settings show a settings file that cannot be read', async () => {
  await open();
  await page.getByRole('heading', { name: 'Learn by writing.' }).waitFor();
  const id = await value('profiles.addProfile', { langCode: 'de', level: 'B1' });
  await value('profiles.switchProfile', { id });
  const ready = async (language) => {
    await page.locator('nav.sidebar').waitFor();
    await page.evaluate(() => window.lumetra.emit('navigate', { page: 'settings' }));
    const title = language === 'en' ? 'Settings file cannot be read' : 'Не удаётся прочитать файл настроек';
    await page.getByRole('heading', { name: title }).waitFor();
  };
  // Language and theme are set while the file is still readable; then it breaks.
  for (const language of ['en', 'ru']) {
    for (const theme of ['light', 'dark']) {
      writeFileSync(join(scratch.dir, 'data', 'settings.json'), '{}');
      await value('i18n.setLanguage', { code: language });
      await value('localStorage.setItem', { key: 'lumetra.theme', value: theme });
      writeFileSync(join(scratch.dir, 'data', 'settings.json'), '{"hotkey": ');
      await open();
      await ready(language);
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      await page.getByText('settings.json is not valid JSON').waitFor();
      await shot(`settings-${language}-${theme}`);
      assert.deepEqual(await screenFindings(page), [], `settings ${language} ${theme}`);
    }
  }
  assert.equal(readFileSync(join(scratch.dir, 'data', 'settings.json'), 'utf8'), '{"hotkey": ');
  assert.deepEqual(errors, []);
});
