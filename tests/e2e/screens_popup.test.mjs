// The popup card at the panel's largest size (400×350) in both interface languages and both themes: it fits,
// reads right to assistive technology, shows clearly when it scrolls, and is only as tall as its content.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openApp, scratchDir, screenFindings } from './harness.mjs';

let scratch, app, serve, browser, main;

const threeFixes = {
  perceived: 'How it sounds: Yesterday I went to the market and bought fresh bread, then I met a friend.',
  corrected: 'Ontem eu fui ao mercado e comprei pão fresco, depois encontrei um amigo.',
  errors: [
    { original: 'foi', fixed: 'fui', category: 'grammar', explanation: '«foi» is third person; «fui» agrees with «eu».' },
    { original: 'no mercado', fixed: 'ao mercado', category: 'word-choice', explanation: 'With «ir» the destination takes «a»: «ao mercado».' },
    { original: 'pão que é fresco', fixed: 'pão fresco', category: 'style', explanation: 'Shorter and more natural.' },
  ],
  confidence: 0.9,
  suggestions: ['Ontem fui ao mercado comprar pão fresco.'],
  correctionId: 0,
  original: 'Ontem eu foi no mercado e comprei pão que é fresco, depois encontrei um amigo.',
};
const looksGood = {
  perceived: 'See you tomorrow at the station.',
  corrected: 'Até amanhã na estação.',
  errors: [],
  confidence: 1,
  suggestions: [],
  correctionId: 0,
  original: 'Até amanhã na estação.',
};

before(async () => {
  scratch = scratchDir();
  app = await openApp(scratch.dir);
  ({ serve, browser, main } = app);
});

after(async () => {
  await app?.close();
  scratch?.remove();
});

const showCorrection = (payload) => main.evaluate((p) => window.lumetra.invoke('test.showCorrection', { payload: p }), payload);

async function popupPage(lang, theme) {
  await main.evaluate((code) => window.lumetra.invoke('i18n.setLanguage', { code }), lang);
  const page = await browser.newPage({ viewport: { width: 400, height: 350 }, colorScheme: theme });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${serve.base}/?token=${serve.token}&window=popup`);
  await page.waitForFunction(({ lang, theme }) => document.documentElement.lang === lang && document.documentElement.dataset.theme === theme, {
    lang,
    theme,
  });
  return { page, errors };
}

async function shot(page, name) {
  const path = join(process.env.LUMETRA_BINARY_DIR, `e2e-screens-popup-${name}.png`);
  await page.screenshot({ path });
  if (process.env.LUMETRA_UPDATE_DOCS === '1' && name === 'en-light-three-fixes') {
    mkdirSync(join(process.env.LUMETRA_SOURCE_DIR, 'docs'), { recursive: true });
    copyFileSync(path, join(process.env.LUMETRA_SOURCE_DIR, 'docs', 'popup.png'));
  }
}

test('both cards fit in en and ru, light and dark; a long one shows that it scrolls, a short one is short', async () => {
  const findings = [];
  for (const lang of ['en', 'ru']) {
    for (const theme of ['light', 'dark']) {
      const name = `${lang}-${theme}`;
      const { page, errors } = await popupPage(lang, theme);

      await showCorrection(threeFixes);
      const card = page.locator('.popup-correction');
      await card.waitFor();
      await page.evaluate(() => document.fonts.ready);
      for (const f of await screenFindings(page)) findings.push(`${name} three fixes: ${f}`);
      // The card takes the whole panel, its body scrolls, and the fold fades. (Headless Chromium hides
      // scrollbars; the real engine's screenshots show the styled one.)
      assert.equal(Math.round((await card.boundingBox()).height), 350, name);
      await page.locator('.popup-correction.fade-bottom').waitFor();
      assert.equal(await page.locator('.popup-correction.fade-top').count(), 0);
      const body = page.locator('.popup-body');
      assert.ok(await body.evaluate((e) => e.scrollHeight > e.clientHeight), `${name}: the body scrolls`);
      await shot(page, `${name}-three-fixes`);
      await body.evaluate((e) => (e.scrollTop = e.scrollHeight));
      await page.locator('.popup-correction.fade-top').waitFor();
      assert.equal(await page.locator('.popup-correction.fade-bottom').count(), 0, `${name}: nothing below the end`);
      await shot(page, `${name}-three-fixes-end`);

      // Each fix is read as words, not as a struck-through word and an arrow.
      const spoken = await page.locator('.popup-fix .sr-only').first().textContent();
      assert.equal(spoken, lang === 'en' ? '“foi” corrected to “fui”' : '«foi» исправлено на «fui»');

      // Keyboard focus on the primary button shows the app's ring.
      // (A scrolling body may take a Tab stop of its own first.)
      const primary = page.locator('.popup-button-primary');
      const isFocused = () => primary.evaluate((e) => e === document.activeElement);
      for (let i = 0; i < 3 && !(await isFocused()); i++) await page.keyboard.press('Tab');
      assert.ok(await isFocused(), `${name}: Tab reaches "Copy corrected"`);
      const ring = await primary.evaluate((e) => {
        const s = getComputedStyle(e);
        return { style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor };
      });
      assert.equal(ring.style, 'solid');
      assert.ok(ring.width >= 2);
      const accent = await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--accent)';
        document.body.append(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      });
      assert.equal(ring.color, accent, `${name}: the ring has the accent colour`);
      assert.equal(await primary.evaluate((e) => getComputedStyle(e).backgroundColor), accent, 'the primary button is the brand colour');
      await shot(page, `${name}-focus`);

      await showCorrection(looksGood);
      await page.locator('.popup-title-good').waitFor();
      for (const f of await screenFindings(page)) findings.push(`${name} looks good: ${f}`);
      const height = (await page.locator('.popup-correction').boundingBox()).height;
      assert.ok(height < 200, `${name}: a "Looks good" card is ${height} px, not the whole panel`);
      assert.equal(await page.locator('.popup-correction.fade-bottom, .popup-correction.fade-top').count(), 0);
      assert.equal(await page.locator('.popup-esc').innerText(), lang === 'en' ? 'esc' : 'Esc — закрыть');
      await shot(page, `${name}-looks-good`);
      assert.deepEqual(errors, []);
      await page.close();
    }
  }
  assert.deepEqual(findings, []);
});

test('a result too large to draw says so in the card, and a notice without notifications is a card', async () => {
  const findings = [];
  const huge = { ...threeFixes, corrected: 'a'.repeat(1 << 20) };
  const notify = (body) =>
    main.evaluate((b) => window.lumetra.invoke('test.notify', { title: 'Lumetra', body: b, available: false }), body);
  // The Russian one is the longest notice, with a long folder name: it wraps, it never scrolls sideways.
  const folder = '/tmp/dev.lumetra.app-1000';
  const notice = {
    en: 'No connection. Check your network and try again.',
    ru:
      `Lumetra не может использовать папку ${folder}: она принадлежит пользователю nobody. Пока Lumetra работает ` +
      `с временной личной папкой. Удали ${folder} (или попроси об этом пользователя nobody) и перезапусти Lumetra.`,
  };
  for (const lang of ['en', 'ru']) {
    for (const theme of ['light', 'dark']) {
      const name = `${lang}-${theme}`;
      const { page, errors } = await popupPage(lang, theme);
      await showCorrection(threeFixes);
      await page.locator('.popup-correction').waitFor();
      // The next result is out of all proportion: the earlier card is not left showing as if it were this one.
      await showCorrection(huge);
      const unavailable = page.locator('.popup-notice-text');
      await unavailable.waitFor();
      assert.equal(await page.locator('.popup-correction').count(), 0, `${name}: the earlier card is gone`);
      assert.equal(
        await unavailable.textContent(),
        lang === 'en' ? 'This result could not be shown. Try again.' : 'Этот результат не удалось показать. Попробуй ещё раз.',
      );
      for (const f of await screenFindings(page)) findings.push(`${name} unavailable: ${f}`);
      await shot(page, `${name}-unavailable`);

      await notify(notice[lang]);
      await page.locator('.popup-notice .popup-title', { hasText: 'Lumetra' }).waitFor();
      assert.equal(await page.locator('.popup-notice-text').textContent(), notice[lang]);
      for (const f of await screenFindings(page)) findings.push(`${name} notice: ${f}`);
      const height = (await page.locator('.popup-notice').boundingBox()).height;
      assert.ok(height < (lang === 'en' ? 200 : 350), `${name}: a notice card is ${height} px, only as tall as its text`);
      await shot(page, `${name}-notice`);
      // Keyboard only: Tab reaches its button, which closes it.
      const button = page.locator('.popup-notice .popup-button');
      for (let i = 0; i < 3 && !(await button.evaluate((e) => e === document.activeElement)); i++) await page.keyboard.press('Tab');
      assert.ok(await button.evaluate((e) => e === document.activeElement), `${name}: Tab reaches the notice's button`);
      await page.keyboard.press('Enter');
      await page.locator('.popup-notice').waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
      await page.close();
    }
  }
  assert.deepEqual(findings, []);

  // Left alone, a notice closes by itself, as a notification would.
  const { page } = await popupPage('en', 'light');
  await notify(notice.en);
  await page.locator('.popup-notice').waitFor();
  await page.locator('.popup-notice').waitFor({ state: 'detached', timeout: 20000 });
  await page.close();
});

test('where Escape does not close the popup, the card offers only its close button', async () => {
  const setEscapeCloses = (closes) => main.evaluate((c) => window.lumetra.invoke('test.setEscapeCloses', { closes: c }), closes);
  await setEscapeCloses(false);
  try {
    const { page, errors } = await popupPage('en', 'light');
    await showCorrection(threeFixes);
    await page.locator('.popup-x').waitFor();
    assert.equal(await page.locator('.popup-esc').count(), 0);
    assert.deepEqual(await screenFindings(page), []);
    await shot(page, 'no-escape');
    // The flag follows the core's state while the page is open.
    await setEscapeCloses(true);
    await page.locator('.popup-esc').waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await setEscapeCloses(true);
  }
});
