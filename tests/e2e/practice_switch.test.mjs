// The frame during a practice session in Chromium against the real core (serve mode): the session toolbar
// in the profile bar's place, and the dialog that asks before a language switch finishes the session.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { findingsInEveryLook, invoke, launchBrowser, scratchDir, startServe } from './harness.mjs';

let scratch, serve, browser, page, pt, es;
const errors = [];
const shot = (name) =>
  page.waitForTimeout(250).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-practice-${name}.png`) }));
const value = (name, args) => invoke(page, name, args);

const findings = (label) => findingsInEveryLook(page, label, shot);

const dialog = () => page.getByRole('alertdialog', { name: 'Finish this practice session?' });
const activeProfile = async () => (await value('profiles.getState')).activeId;
const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');

before(async () => {
  scratch = scratchDir();
  serve = await startServe(scratch.dir);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
  es = await value('profiles.addProfile', { langCode: 'es', level: 'A2' });
  pt = await value('profiles.addProfile', { langCode: 'pt-PT', level: 'B1' });
  await value('profiles.switchProfile', { id: pt });
  await value('test.saveGap', { kind: 'braced', queryText: 'casa', translation: 'house' });
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.getByRole('button', { name: 'Practice' }).click();
  await page.getByRole('button', { name: 'Show answer' }).waitFor();
});

after(async () => {
  await browser?.close();
  serve?.stop();
  scratch?.remove();
});

test('the toolbar stands in for the profile bar while the session runs and ends it', async () => {
  const sidebar = page.getByRole('navigation', { name: 'Lumetra' });
  const progress = sidebar.getByRole('progressbar', { name: 'Practice progress' });
  await progress.waitFor();
  assert.equal(await progress.getAttribute('aria-valuenow'), '0');
  assert.equal(await progress.getAttribute('aria-valuemax'), '2');
  assert.equal(await sidebar.getByText('1 / 2').count(), 1);
  assert.equal(await sidebar.locator('.profile-pill').count(), 0);
  assert.deepEqual(await findings('toolbar'), []);
  // The collapsed sidebar keeps the bar and an icon button with the same name.
  await sidebar.getByRole('button', { name: 'Collapse sidebar' }).click();
  await sidebar.getByRole('button', { name: 'End session' }).waitFor();
  assert.equal(await progress.count(), 1);
  assert.deepEqual(await findings('toolbar-collapsed'), []);
  await sidebar.getByRole('button', { name: 'Expand sidebar' }).click();
  await page.getByRole('button', { name: 'Show answer' }).click();
  await page.getByRole('button', { name: 'Remember', exact: true }).click();
  await sidebar.getByText('2 / 2').waitFor();
  assert.equal(await progress.getAttribute('aria-valuenow'), '1');
  // Away from the practice page the profile bar is back, and the session still runs.
  await page.getByRole('button', { name: 'History' }).click();
  await sidebar.locator('.profile-pill').waitFor();
  assert.equal(await progress.count(), 0);
  assert.equal((await value('practice.getState')).active, true);
  await page.getByRole('button', { name: 'Practice' }).click();
  await sidebar.getByRole('button', { name: 'End session' }).click();
  await page.getByRole('heading', { name: 'Practice complete' }).waitFor();
  await sidebar.locator('.profile-pill').waitFor();
  assert.deepEqual(errors, []);
});

test('a language switch during a session asks first; keeping practice changes nothing, finishing switches', async () => {
  await value('practice.practiceAgain');
  await value('profiles.switchProfile', { id: pt });
  await page.getByRole('button', { name: 'History' }).click();
  await value('test.saveGap', { kind: 'braced', queryText: 'mesa', translation: 'table' });
  await page.getByRole('button', { name: 'Practice' }).click();
  await page.getByRole('button', { name: 'Show answer' }).waitFor();
  await page.getByRole('button', { name: 'History' }).click();
  const pill = page.locator('.profile-pill');
  const choose = async () => {
    await pill.click();
    await page.getByRole('option', { name: /A2/ }).click();
    await dialog().waitFor();
  };

  await choose();
  // The first enabled button has the focus, Tab cycles inside, and the frame behind is inert.
  assert.equal(await focused(), 'Keep practicing');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Finish and switch language');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'Keep practicing');
  assert.equal(await page.evaluate(() => document.querySelector('.frame > .sidebar').inert), true);
  // Laid out like every dialog: the text right under the title, the main button last at the right edge.
  const layout = await dialog().evaluate((card) => {
    const box = (el) => el.getBoundingClientRect();
    const buttons = [...card.querySelectorAll('.dialog-actions button')];
    return {
      gap: Math.round(box(card.querySelector('.dialog-body p')).top - box(card.querySelector('h2')).bottom),
      primaryLast: buttons[buttons.length - 1].classList.contains('primary'),
      rightEdge: Math.round(box(card.querySelector('.dialog-head')).right - box(buttons[buttons.length - 1]).right),
    };
  });
  assert.ok(layout.gap <= 20, `${layout.gap} px between the title and the text`);
  assert.deepEqual({ primaryLast: layout.primaryLast, rightEdge: layout.rightEdge }, { primaryLast: true, rightEdge: 0 });
  assert.deepEqual(await findings('switch-dialog'), []);
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  assert.equal(await activeProfile(), pt);
  assert.equal(await page.evaluate(() => document.querySelector('.frame > .sidebar').inert), false);
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('profile-pill')), true, 'focus back on the profile bar');

  await choose();
  await dialog().getByRole('button', { name: 'Keep practicing' }).click();
  await dialog().waitFor({ state: 'detached' });
  assert.equal((await value('practice.getState')).active, true);

  await choose();
  await dialog().getByRole('button', { name: 'Finish and switch language' }).click();
  await dialog().waitFor({ state: 'detached' });
  await page.waitForFunction(async (es) => (await window.lumetra.invoke('profiles.getState')).activeId === es, es);
  assert.notEqual((await value('practice.getState')).phase, 'exercise');
  assert.deepEqual(errors, []);
});

test('a switch chosen in Settings or by adding a language during a session asks first too', async () => {
  await value('profiles.switchProfile', { id: pt });
  await value('test.saveGap', { kind: 'braced', queryText: 'livro', translation: 'book' });
  await page.getByRole('button', { name: 'Practice' }).click();
  await page.getByRole('button', { name: 'Show answer' }).waitFor();
  await page.getByRole('button', { name: 'Settings' }).click();

  // The language list of Settings.
  await page.locator('.profile-row[data-profile="es"] .profile-row-main').click();
  await dialog().waitFor();
  assert.equal(await activeProfile(), pt);
  await dialog().getByRole('button', { name: 'Keep practicing' }).click();
  await dialog().waitFor({ state: 'detached' });
  assert.equal(await activeProfile(), pt);
  assert.equal((await value('practice.getState')).active, true);

  // A language added in the profile dialog is switched to only once the session is finished.
  const before = (await value('profiles.getState')).profiles.length;
  await page.getByRole('button', { name: '+ Add profile' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Add language' }).click();
  await dialog().waitFor();
  const added = (await value('profiles.getState')).profiles;
  assert.equal(added.length, before + 1);
  assert.equal(await activeProfile(), pt);
  await dialog().getByRole('button', { name: 'Finish and switch language' }).click();
  await dialog().waitFor({ state: 'detached' });
  const created = added.find((p) => p.id !== pt && p.id !== es).id;
  await page.waitForFunction(async (id) => (await window.lumetra.invoke('profiles.getState')).activeId === id, created);
  assert.notEqual((await value('practice.getState')).phase, 'exercise');
  assert.deepEqual(errors, []);
});
