// "Start at login" in Chromium against the real core (serve mode): the first run's offer, off until chosen, the
// Settings switch, each checked on the autostart entry they write (serve mode keeps it under the data folder), and
// the note for GNOME, which shows no tray icon without an extension.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { findingsInEveryLook, invoke, openMainWithModel } from './harness.mjs';

let app, page, entry;
const shot = (name) => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-autostart-${name}.png`) });
const launcher = join(process.env.LUMETRA_BINARY_DIR, 'bin', 'lumetra');
// Once the core's entry is as the switch says.
const entryIs = (enabled) =>
  page.waitForFunction(async (enabled) => (await window.lumetra.invoke('autostart.getState')).enabled === enabled, enabled);

before(async () => {
  app = await openMainWithModel();
  page = app.page;
  entry = join(app.scratch.dir, 'autostart', 'dev.lumetra.app.desktop');
});

after(async () => {
  await app?.close();
});

test('the first run offers start at login, off by default, and writes the entry when chosen', async () => {
  await page.getByRole('button', { name: 'Get started' }).click();
  await page.getByRole('button', { name: 'Use your own API key →' }).click();
  await page.getByLabel('API key').fill('sk-or-test-123');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'What are you learning?' }).waitFor();

  const offer = page.getByRole('switch', { name: 'Start Lumetra when I log in' });
  assert.equal(await offer.isChecked(), false);
  await page.locator('.add-language .menu-button').click();
  await page.getByRole('menuitem', { name: 'German', exact: true }).click();
  await offer.check();
  assert.equal(existsSync(entry), false, 'nothing is written before the first run ends');
  assert.deepEqual(await findingsInEveryLook(page, 'onboarding', shot), []);
  await page.getByRole('button', { name: 'Start writing' }).click();
  await page.locator('.sidebar').waitFor();

  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^\[Desktop Entry\]\n/);
  assert.ok(text.includes(`\nExec=${launcher}\n`), text);
  assert.deepEqual(await invoke(page, 'autostart.getState'), { enabled: true, trayNeedsExtension: false });
});

test('the Settings switch shows the entry and removes or writes it', async () => {
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const section = page.locator('[data-settings-section="appearance"]');
  const toggle = section.getByRole('switch', { name: 'Start at login' });
  await toggle.waitFor();
  assert.equal(await toggle.isChecked(), true);
  await section.getByText('Lumetra starts in the tray when you log in').waitFor();

  await toggle.uncheck();
  await entryIs(false);
  assert.equal(existsSync(entry), false);

  // Keyboard only: the switch takes Space.
  await toggle.focus();
  await page.keyboard.press('Space');
  await entryIs(true);
  assert.equal(await toggle.isChecked(), true);
  assert.ok(readFileSync(entry, 'utf8').includes(`\nExec=${launcher}\n`));
  assert.equal(await section.getByText('GNOME shows tray icons only with an extension').count(), 0);
  await section.scrollIntoViewIfNeeded();
  assert.deepEqual(await findingsInEveryLook(page, 'settings', shot), []);
});

test('on GNOME without a tray, Settings says the tray icon needs an extension', async () => {
  await invoke(page, 'test.setDesktopSession', { environment: { XDG_SESSION_TYPE: 'x11', XDG_CURRENT_DESKTOP: 'GNOME' } });
  await page.reload();
  await page.waitForFunction(() => window.lumetra);
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const section = page.locator('[data-settings-section="appearance"]');
  await section.getByText('GNOME shows tray icons only with an extension (such as AppIndicator).').waitFor();
  await section.scrollIntoViewIfNeeded();
  assert.deepEqual(await findingsInEveryLook(page, 'gnome', shot), []);
  assert.deepEqual(app.errors, []);
});
