// Settings' hotkey rows say how the hotkeys reach Lumetra on the desktop the core found: taken by the app itself
// on X11; on sway the binding lines for the current hotkeys with a copy button; on a desktop without a
// configuration file the two commands. Every look fits the main window and passes the screen check.
import assert from 'node:assert/strict';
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

async function settingsOn(environment) {
  await invoke(page, 'test.setDesktopSession', { environment });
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
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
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
