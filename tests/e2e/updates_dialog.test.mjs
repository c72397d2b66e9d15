// Updates in Chromium against the real core (serve mode) and the loopback update host: the launch check
// that ends with the dialog, the failed download with Retry, and the Updates section of Settings.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startUpdateHost } from '../../testing/update-host/host.mjs';
import { findingsInEveryLook, launchBrowser, scratchDir, startServe } from './harness.mjs';

let scratch, host, browser;
const serves = [];

before(async () => {
  scratch = scratchDir();
  host = await startUpdateHost(join(scratch.dir, 'host'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const s of serves) s.stop();
  host?.stop();
  scratch?.remove();
});

// A core of its own (data folder, settings, endpoints) with the main window open on the frame.
async function openApp(name, manifestUrl, settings = {}) {
  const data = join(scratch.dir, name);
  // Settings live in the data folder's "data" directory.
  mkdirSync(join(data, 'data'), { recursive: true });
  writeFileSync(join(data, 'data', 'settings.json'), JSON.stringify(settings));
  writeFileSync(join(data, 'endpoints.json'), JSON.stringify({ updateManifestUrl: manifestUrl, updatePublicKey: host.publicKey }));
  const serve = await startServe(data, ['--endpoints', join(data, 'endpoints.json')]);
  serves.push(serve);
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
  const call = (cmd, args = {}) => page.evaluate(({ cmd, args }) => window.lumetra.invoke(cmd, args), { cmd, args });
  await call('profiles.addProfile', { langCode: 'en', level: 'B1' });
  return { page, call, errors, shot: (n) => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-updates-${n}.png`) }) };
}

async function findingsEverywhere(app, label) {
  assert.deepEqual(await findingsInEveryLook(app.page, label, app.shot), []);
}

test('the launch check downloads the update and offers it; Later keeps it for Settings', async () => {
  const app = await openApp('good', host.publish('good', { version: '0.8.0', notes: 'Faster corrections.\nA calmer popup.' }));
  const { page } = app;
  const dialog = page.getByRole('dialog', { name: 'Update to 0.8.0' });
  await dialog.waitFor({ timeout: 20000 });
  assert.match(await dialog.locator('pre').innerText(), /Faster corrections\.\nA calmer popup\./);
  assert.ok(await dialog.getByRole('button', { name: 'Later' }).isVisible());
  assert.ok(await dialog.getByRole('button', { name: 'Restart & install' }).isVisible());
  const state = await app.call('updates.getState');
  assert.equal(state.status, 'ready');
  assert.equal(state.progress, 1);
  await findingsEverywhere(app, 'dialog');

  // Focus stays inside the card; Escape is Later.
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), 'focus left the dialog');
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await app.call('updates.getState')).status, 'idle');

  // Settings: the version, the install button for the known update, the three toggles.
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const section = page.locator('[data-settings-section="updates"]');
  await section.getByText('Current version 0.7.1').waitFor();
  const install = section.getByRole('button', { name: 'Install 0.8.0' });
  await install.scrollIntoViewIfNeeded();
  const toggles = ['Check for updates on launch', 'Download updates automatically', 'Install and restart automatically'];
  // The switches take their values once the settings have been read; until then they are off and disabled.
  for (const label of toggles) await section.getByRole('switch', { name: label, disabled: false }).waitFor();
  const checked = [];
  for (const label of toggles) checked.push(await section.getByRole('switch', { name: label }).isChecked());
  assert.deepEqual(checked, [true, true, false]);
  await section.getByText('Install and restart automatically').click();
  await page.waitForFunction(() => window.lumetra.invoke('settings.get', { key: 'autoApplyUpdates' }).then((v) => v === true));
  await section.getByText('Install and restart automatically').click();
  await page.waitForFunction(() => window.lumetra.invoke('settings.get', { key: 'autoApplyUpdates' }).then((v) => v === false));
  await findingsEverywhere(app, 'settings');

  // This copy runs from a build tree: installing is refused with a clear message, nothing else happens.
  await install.click();
  await section.getByRole('alert').filter({ hasText: 'cannot replace itself' }).waitFor();
  assert.deepEqual(app.errors, []);
  await page.close();
});

test('a download that breaks off opens the dialog with the error and Retry', async () => {
  const app = await openApp('truncated', host.publish('truncated', { version: '0.8.0', truncated: true }));
  const dialog = app.page.getByRole('dialog', { name: 'Update to 0.8.0' });
  await dialog.waitFor({ timeout: 20000 });
  await dialog.getByRole('alert').filter({ hasText: 'update archive' }).waitFor();
  assert.ok(await dialog.getByRole('button', { name: 'Retry' }).isVisible());
  assert.equal(await dialog.getByRole('button', { name: 'Restart & install' }).count(), 0);
  await findingsEverywhere(app, 'retry');
  await app.page.close();
});

test('with the launch check off nothing is checked, and the Settings button says up to date', async () => {
  host.publish('same', { version: '0.7.1' });
  const app = await openApp('manual', host.manifestUrl('same'), { autoCheckUpdates: false });
  const { page } = app;
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const section = page.locator('[data-settings-section="updates"]');
  const check = section.getByRole('button', { name: 'Check for updates' });
  await check.waitFor();
  assert.equal((await host.requests()).filter((p) => p.startsWith('/same/')).length, 0);
  await check.click();
  const upToDate = section.getByText("You're up to date.");
  await upToDate.waitFor();
  assert.equal((await host.requests()).filter((p) => p === '/same/latest.json').length, 1);
  await upToDate.waitFor({ state: 'detached', timeout: 6000 });
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.deepEqual(app.errors, []);
  await page.close();
});
