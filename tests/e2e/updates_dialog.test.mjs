// Updates in Chromium against the real core (serve mode) and the loopback update host: the launch check
// that ends with the dialog, the failed download with Retry, refused archives in Russian, and the Updates
// section of Settings, for an installed copy and for a build tree that cannot replace itself.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startUpdateHost, writeInstalledCopy } from '../../testing/update-host/host.mjs';
import { findingsInEveryLook, launchBrowser, scratchDir, setLanguage, startServe } from './harness.mjs';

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

// A core of its own (data folder, settings, endpoints) with the main window open on the frame; `installed`
// runs it from a copy that may replace itself, else from the build tree.
async function openApp(name, manifestUrl, settings = {}, { installed = false, rolledBackFrom } = {}) {
  const data = join(scratch.dir, name);
  // Settings live in the data folder's "data" directory.
  mkdirSync(join(data, 'data'), { recursive: true });
  writeFileSync(join(data, 'data', 'settings.json'), JSON.stringify(settings));
  writeFileSync(join(data, 'endpoints.json'), JSON.stringify({ updateManifestUrl: manifestUrl, updatePublicKey: host.publicKey }));
  const executable = installed ? writeInstalledCopy(join(data, 'Lumetra'), '0.7.1') : undefined;
  // What the watcher of an update's first start writes into the copy it put back.
  if (rolledBackFrom) writeFileSync(join(data, 'Lumetra', '.lumetra-update-failed'), `${rolledBackFrom}\n`);
  const serve = await startServe(data, ['--endpoints', join(data, 'endpoints.json')], { executable });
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
  const app = await openApp('good', host.publish('good', { version: '0.8.0', notes: 'Faster corrections.\nA calmer popup.' }), {}, { installed: true });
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
  assert.equal(await section.getByText('does not update itself').count(), 0);
  assert.deepEqual(app.errors, []);
  await page.close();
});

test('a download that breaks off opens the dialog with the error and Retry', async () => {
  const app = await openApp('truncated', host.publish('truncated', { version: '0.8.0', truncated: true }), {}, { installed: true });
  const dialog = app.page.getByRole('dialog', { name: 'Update to 0.8.0' });
  await dialog.waitFor({ timeout: 20000 });
  await dialog.getByRole('alert').filter({ hasText: 'The update download broke off or arrived damaged. Try again.' }).waitFor();
  assert.ok(await dialog.getByRole('button', { name: 'Retry' }).isVisible());
  assert.equal(await dialog.getByRole('button', { name: 'Restart & install' }).count(), 0);
  await findingsEverywhere(app, 'retry');
  await app.page.close();
});

test('refused archives are explained in Russian, with nothing of tar or the details on the page', async () => {
  const cases = [
    // A signed older release published as newer: refused when it arrives, so the dialog opens with Retry.
    ['older', { version: '0.9.0', signedVersion: '0.7.0' }, 'Обновление до 0.9.0', null, 'Обновление оказалось не версией 0.9.0, как заявлено, или не новее текущей, поэтому оно не установлено.'],
    // An executable that is a link: refused when installing, before anything is unpacked.
    ['symlink', { version: '0.8.0', symlinkedCore: true }, 'Обновление до 0.8.0', 'Перезапустить и установить', 'В архиве обновления есть ссылки или файлы устройств, а такое Lumetra никогда не устанавливает.'],
  ];
  for (const [name, release, title, button, text] of cases) {
    const app = await openApp(name, host.publish(name, release), {}, { installed: true });
    const { page } = app;
    await setLanguage(page, 'ru');
    const dialog = page.getByRole('dialog', { name: title });
    await dialog.waitFor({ timeout: 20000 });
    if (button) await dialog.getByRole('button', { name: button }).click();
    await dialog.getByRole('alert').filter({ hasText: text }).waitFor();
    if (!button) assert.ok(await dialog.getByRole('button', { name: 'Повторить' }).isVisible());
    const shown = await page.locator('body').innerText();
    for (const detail of ['tar', '/bin/true', 'lumetra-core', 'signature', 'update']) assert.ok(!shown.includes(detail), `${name}: the page shows "${detail}"`);
    const state = await app.call('updates.getState');
    assert.equal(state.status, 'error');
    assert.equal(state.failure, name === 'older' ? 'wrongVersion' : 'refusedEntries');
    await app.shot(`refused-${name}-ru`);
    await findingsEverywhere(app, `refused-${name}`);
    await setLanguage(page, 'en');
    assert.deepEqual(app.errors, []);
    await page.close();
  }
});

test('after a roll-back the dialog says so in Russian, offers nothing, and the version is not installed again', async () => {
  const app = await openApp('rolled-back', host.publish('rolled-back', { version: '0.9.0' }), {}, { installed: true, rolledBackFrom: '0.9.0' });
  const { page } = app;
  await setLanguage(page, 'ru');
  const dialog = page.getByRole('dialog', { name: 'Обновление до 0.9.0' });
  await dialog.waitFor({ timeout: 20000 });
  await dialog.getByRole('alert').filter({ hasText: 'Обновление до 0.9.0 не запустилось, поэтому восстановлена прежняя версия 0.7.1.' }).waitFor();
  assert.equal(await dialog.getByRole('button').filter({ hasText: /Повторить|Перезапустить/ }).count(), 0);
  await app.shot('rolled-back-ru');
  await findingsEverywhere(app, 'rolled-back');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Settings' }).first().click();
  // Closed, the message is gone and 0.9.0 is not offered; asked for by hand, the same reason comes back.
  const section = page.locator('[data-settings-section="updates"]');
  await section.getByRole('button', { name: 'Check for updates' }).click();
  await section.getByRole('alert').filter({ hasText: 'The update to 0.9.0 could not start and Lumetra went back to 0.7.1.' }).waitFor();
  assert.equal(await section.getByRole('button', { name: /Install/ }).count(), 0);
  // The launch check and the button fetched the manifest only.
  assert.deepEqual(await host.requests().then((r) => r.filter((p) => p.startsWith('/rolled-back/'))), ['/rolled-back/latest.json', '/rolled-back/latest.json']);
  assert.deepEqual(app.errors, []);
  await page.close();
});

test('a build tree finds the update but never downloads it: Settings says how this copy is updated', async () => {
  const app = await openApp('build-tree', host.publish('build-tree', { version: '0.8.0' }), { autoCheckUpdates: true, autoDownloadUpdates: true, autoApplyUpdates: true });
  const { page } = app;
  await page.waitForFunction(() => window.lumetra.invoke('updates.getState').then((s) => s.status === 'available'));
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const section = page.locator('[data-settings-section="updates"]');
  await section.getByText('Lumetra 0.8.0 is available.').waitFor();
  await section.getByText('so it does not update itself: update it the way it was installed.').waitFor();
  assert.equal(await section.getByRole('button', { name: /Install/ }).count(), 0);
  assert.ok(await section.getByRole('button', { name: 'Check for updates' }).isEnabled());
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.deepEqual(await host.requests().then((r) => r.filter((p) => p.startsWith('/build-tree/'))), ['/build-tree/latest.json']);
  await section.scrollIntoViewIfNeeded();
  await findingsEverywhere(app, 'build-tree');
  await setLanguage(page, 'ru');
  await section.getByText('поэтому сама не обновляется').waitFor();
  await setLanguage(page, 'en');
  assert.deepEqual(app.errors, []);
  await page.close();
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
  // By keyboard: the button is pressed with Enter and the keyboard is back on it after the check.
  await check.focus();
  await page.keyboard.press('Enter');
  const upToDate = section.getByText("You're up to date.");
  await upToDate.waitFor();
  assert.equal((await host.requests()).filter((p) => p === '/same/latest.json').length, 1);
  await page.waitForFunction(() => document.activeElement?.classList.contains('update-action'));
  await upToDate.waitFor({ state: 'detached', timeout: 6000 });
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.deepEqual(app.errors, []);
  await page.close();
});
