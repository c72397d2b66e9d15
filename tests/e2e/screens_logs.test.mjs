// The logs window at its default size (720×520) in both interface languages and both themes: it fits, every
// line is coloured by its level (those read from the file too), and the filter box narrows the lines.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openApp, scratchDir, screenFindings } from './harness.mjs';

let scratch, app, serve, browser, main;

before(async () => {
  scratch = scratchDir();
  mkdirSync(join(scratch.dir, 'logs'), { recursive: true });
  writeFileSync(
    join(scratch.dir, 'logs', 'Lumetra_2020-01-01_00-00-00.log'),
    [
      '[2020-01-01][00:00:00][lumetra][INFO] [app] archived start',
      '[2020-01-01][00:00:01][lumetra][WARN] [tray] no tray host, opening the window instead',
      '[2020-01-01][00:00:02][lumetra][ERROR] [correction] failed to read the selection:',
      '  the focused application does not expose its text',
      `[2020-01-01][00:00:03][lumetra][INFO] [app] a long line ${'that goes on '.repeat(20)}`,
      '',
    ].join('\n'),
  );
  app = await openApp(scratch.dir);
  ({ serve, browser, main } = app);
});

after(async () => {
  await app?.close();
  scratch?.remove();
});

test('the logs window: fits, colours every line by level, filters, in en and ru, light and dark', async () => {
  const findings = [];
  for (const lang of ['en', 'ru']) {
    for (const theme of ['light', 'dark']) {
      const name = `${lang}-${theme}`;
      await main.evaluate((code) => window.lumetra.invoke('i18n.setLanguage', { code }), lang);
      const page = await browser.newPage({ viewport: { width: 720, height: 520 }, colorScheme: theme });
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(`${serve.base}/?token=${serve.token}&window=logs`);
      await page.waitForFunction((lang) => document.documentElement.lang === lang, lang);
      await page.getByText('archived start', { exact: false }).waitFor();

      // Lines from the file carry their level's colour; a message's continuation line takes it too.
      const lineOf = (text) => page.locator('.log-line', { hasText: text });
      assert.match(await lineOf('[tray] no tray host').getAttribute('class'), /level-warn/);
      assert.match(await lineOf('[correction] failed').getAttribute('class'), /level-error/);
      assert.match(await lineOf('does not expose its text').getAttribute('class'), /level-error/);
      assert.match(await lineOf('archived start').getAttribute('class'), /level-info/);
      const colours = await page.evaluate(() =>
        ['.level-warn', '.level-error', '.level-info'].map((s) => getComputedStyle(document.querySelector(s)).color),
      );
      assert.equal(new Set(colours).size, 3, `${name}: warnings, errors and the rest look different`);
      for (const f of await screenFindings(page)) findings.push(`${name}: ${f}`);
      await page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-screens-logs-${name}.png`) });

      // The filter keeps the matching lines, ignoring case; no match says so.
      const filter = page.getByRole('searchbox');
      await filter.fill('TRAY HOST');
      assert.deepEqual(await page.locator('.log-line').allInnerTexts(), [
        '[2020-01-01][00:00:01][lumetra][WARN] [tray] no tray host, opening the window instead',
      ]);
      await filter.fill('no such words here');
      await page.locator('.logs-empty').waitFor();
      assert.equal(await page.locator('.log-line').count(), 0);
      for (const f of await screenFindings(page)) findings.push(`${name} filtered: ${f}`);
      await filter.fill('');
      await page.getByText('archived start', { exact: false }).waitFor();

      // Lines wrap by default, so the window never scrolls sideways; unwrapped, the long line scrolls.
      const lines = page.locator('.logs-lines');
      assert.ok(await lines.evaluate((e) => e.scrollWidth <= e.clientWidth));
      await page.locator('.logs-wrap input').uncheck();
      assert.ok(await lines.evaluate((e) => e.scrollWidth > e.clientWidth));
      await page.locator('.logs-wrap input').check();
      // The toolbar uses the app's buttons, not the engine's grey ones.
      const button = await page.locator('.logs-bar button').first().evaluate((e) => getComputedStyle(e).borderRadius);
      assert.equal(button, '8px');
      await page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-screens-logs-${name}-filtered-cleared.png`) });
      assert.deepEqual(errors, []);
      await page.close();
    }
  }
  assert.deepEqual(findings, []);
});
