// Settings' hotkey rows say how the hotkeys reach Lumetra on the desktop the core found: taken by the app itself
// on X11; passed on by the desktop's shortcut portal (with the keys the desktop set); on sway the binding lines
// for the current hotkeys with a copy button, and why when the portal refused them; on a desktop without a
// configuration file the two commands, and on GNOME a button that adds them to GNOME's own shortcuts (serve mode
// writes those to a keyfile in its data folder). Every look fits the main window and passes the screen check.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { findingsInEveryLook, invoke, launchBrowser, scratchDir, startServe } from './harness.mjs';

let scratch, serve, browser, page;

before(async () => {
  scratch = scratchDir();
  serve = await startServe(scratch.dir);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
  await invoke(page, 'profiles.addProfile', { langCode: 'es', level: 'B1' });
});

after(async () => {
  await browser?.close();
  serve?.stop();
  scratch?.remove();
});

async function settingsOn(environment, portal) {
  await invoke(page, 'test.setDesktopSession', { environment, portal });
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
  await page.evaluate(() => window.lumetra.emit('navigate', { page: 'settings' }));
  await page.locator('.settings').waitFor();
  await page.locator('.desktop-hotkeys').scrollIntoViewIfNeeded();
}
const shot = (name) => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-wayland-settings-${name}.png`) });

test('each desktop gets its own hotkey text', async () => {
  await settingsOn({ DISPLAY: ':0', XDG_SESSION_TYPE: 'x11' });
  await page.getByText('Lumetra listens for these hotkeys itself on this desktop.').waitFor();
  assert.equal(await page.locator('.desktop-hotkey-lines').count(), 0);
  const findings = await findingsInEveryLook(page, 'x11', shot);

  await settingsOn({ WAYLAND_DISPLAY: 'wayland-1', SWAYSOCK: '/run/sway.sock' });
  const lines = page.locator('.desktop-hotkey-lines');
  await lines.waitFor();
  const text = await lines.innerText();
  assert.match(text, /^bindsym Ctrl\+Shift\+c exec \S+ action correct$/m);
  assert.match(text, /^bindsym Ctrl\+Shift\+e exec \S+ action lookup$/m);
  // The lines follow a changed hotkey.
  await invoke(page, 'hotkeys.set', { kind: 'lookup', accelerator: 'Control+Alt+L' });
  await page.waitForFunction(() => /Ctrl\+Mod1\+l exec \S+ action lookup/.test(document.querySelector('.desktop-hotkey-lines').textContent));
  // Copied with the button, for the configuration file.
  await page.locator('.desktop-hotkeys').getByRole('button', { name: 'Copy' }).click();
  await page.locator('.desktop-hotkeys').getByRole('button', { name: 'Copied!' }).waitFor();
  findings.push(...(await findingsInEveryLook(page, 'sway', shot)));

  await settingsOn({ XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'GNOME' });
  await page.getByText("In your desktop's keyboard settings", { exact: false }).waitFor();
  assert.match(await page.locator('.desktop-hotkey-lines').innerText(), /^\S+ action correct\n\S+ action lookup$/);
  findings.push(...(await findingsInEveryLook(page, 'gnome', shot)));
  assert.deepEqual(findings, []);
});

test('the portal, a refusing portal and GNOME shortcuts each say what is in use', async () => {
  await settingsOn({ WAYLAND_DISPLAY: 'wayland-1', SWAYSOCK: '/run/sway.sock' }, 'bound');
  await page.getByText("Your desktop's shortcut service passes these hotkeys to Lumetra.").waitFor();
  assert.equal(await page.locator('.desktop-hotkey-lines').count(), 0);
  assert.equal(await page.locator('.desktop-hotkey-triggers dd').first().innerText(), 'Ctrl+Shift+C');
  const findings = await findingsInEveryLook(page, 'portal', shot);

  await settingsOn({ WAYLAND_DISPLAY: 'wayland-1', SWAYSOCK: '/run/sway.sock' }, 'binding');
  await page.getByText('If the desktop shows a dialog, confirm them there.', { exact: false }).waitFor();
  findings.push(...(await findingsInEveryLook(page, 'binding', shot)));

  await settingsOn({ WAYLAND_DISPLAY: 'wayland-1', SWAYSOCK: '/run/sway.sock' }, 'refused');
  await page.getByText("Your desktop's shortcut service did not accept the hotkeys.").waitFor();
  assert.match(await page.locator('.desktop-hotkey-lines').innerText(), /^bindsym Ctrl\+Shift\+c exec \S+ action correct$/m);
  findings.push(...(await findingsInEveryLook(page, 'refused', shot)));

  // GNOME: added by keyboard, followed by a hotkey change, removed.
  const keyfile = join(scratch.dir, 'data', 'gnome-shortcuts.ini');
  await settingsOn({ XDG_SESSION_TYPE: 'wayland', XDG_CURRENT_DESKTOP: 'GNOME' });
  const add = page.getByRole('button', { name: 'Add to GNOME keyboard shortcuts' });
  await add.focus();
  await page.keyboard.press('Enter');
  await page.getByText("The hotkeys are in GNOME's keyboard shortcuts", { exact: false }).waitFor();
  // The keyboard stays where it was: on the button that took the place of the one pressed.
  await page.waitForFunction(() => document.activeElement?.textContent === 'Remove from GNOME');
  assert.match(readFileSync(keyfile, 'utf8'), /binding='<Control><Shift>c'/);
  findings.push(...(await findingsInEveryLook(page, 'gnome-added', shot)));
  await invoke(page, 'hotkeys.set', { kind: 'correct', accelerator: 'Control+Alt+K' });
  assert.match(readFileSync(keyfile, 'utf8'), /binding='<Control><Alt>k'/);
  await page.keyboard.press('Enter');
  await add.waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === 'Add to GNOME keyboard shortcuts');
  assert.doesNotMatch(readFileSync(keyfile, 'utf8'), /lumetra-correct\/'/);
  assert.deepEqual(findings, []);
});
