// The popup window's correction card in Chromium against the real core (serve mode). Cards are put
// into the core's popup state from the main page, as the correction flow does.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openApp, scratchDir } from './harness.mjs';

let scratch, app, serve, browser, main;
const shots = process.env.LUMETRA_BINARY_DIR;

const threeFixes = {
  perceived: 'How it sounds: Yesterday I went to the market and bought fresh bread.',
  corrected: 'Ontem eu fui ao mercado e comprei pão fresco.',
  errors: [
    { original: 'foi', fixed: 'fui', category: 'grammar', explanation: '«foi» is third person; «fui» agrees with «eu».' },
    { original: 'no mercado', fixed: 'ao mercado', category: 'word-choice', explanation: 'With «ir» the destination takes «a»: «ao mercado».' },
    { original: 'pão que é fresco', fixed: 'pão fresco', category: 'style', explanation: '' },
  ],
  confidence: 0.92,
  suggestions: [],
  correctionId: 0,
  original: 'Ontem eu foi no mercado e comprei pão que é fresco.',
};

const oneFix = {
  perceived: 'I would like a coffee, please.',
  corrected: 'Queria um café, por favor.',
  errors: [{ original: 'uma café', fixed: 'um café', category: 'grammar', explanation: '«café» is masculine: «um café».' }],
  confidence: 0.97,
  suggestions: ['Um café, por favor.'],
  correctionId: 41,
  original: 'Queria uma café, por favor.',
};

const noMistakes = {
  perceived: 'See you tomorrow at the station.',
  corrected: 'Até amanhã na estação.',
  errors: [],
  confidence: 1,
  suggestions: ['Vemo-nos amanhã na estação.', 'Encontramo-nos amanhã na estação.'],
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

function showCorrection(payload) {
  return main.evaluate((p) => window.lumetra.invoke('test.showCorrection', { payload: p }), payload);
}

// The popup page at the panel's size, with the commands it sends over the channel.
async function openPopup() {
  const page = await browser.newPage({ viewport: { width: 400, height: 350 } });
  const errors = [];
  const invoked = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('websocket', (ws) =>
    ws.on('framesent', (frame) => {
      try {
        const message = JSON.parse(frame.payload);
        const [name, argsJson] = message.args ?? [];
        if (typeof name === 'string' && typeof argsJson === 'string' && argsJson.startsWith('{')) {
          invoked.push({ name, args: JSON.parse(argsJson) });
        }
      } catch {
        // Not a command frame.
      }
    }),
  );
  await page.goto(`${serve.base}/?token=${serve.token}&window=popup`);
  await page.waitForFunction(() => window.lumetra);
  const calls = (name) => invoked.filter((c) => c.name === name).map((c) => c.args);
  return { page, errors, calls };
}

// Resolves on the next `popup-hidden` seen by the main window.
async function nextPopupHidden() {
  await main.evaluate(() => {
    window.__hidden = new Promise((resolve) => {
      const stop = window.lumetra.listen('popup-hidden', () => {
        stop();
        resolve(true);
      });
    });
  });
  return () => main.evaluate(() => window.__hidden);
}

// Frames are reported asynchronously; wait a little for one that was sent.
async function expectEventually(check) {
  for (let i = 0; i < 50 && !check(); i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(check());
}

async function sectionLabels(page) {
  return page.locator('.popup-label').allTextContents();
}

test('a page created after the result shows it; three fixes, then one fix', async () => {
  await showCorrection(threeFixes);
  const { page, errors } = await openPopup();
  const card = page.locator('.popup-correction');
  await card.waitFor();
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('popup-window')));
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');

  assert.equal(await page.locator('.popup-title').innerText(), '3 fixes');
  assert.deepEqual(await sectionLabels(page), ['How it sounds', 'Corrected', 'Fixes']);
  // The "How it sounds: " prefix is set apart and the rest is plain body text.
  assert.equal(await page.locator('.popup-perceived-prefix').textContent(), 'How it sounds: ');
  assert.equal(await page.locator('.popup-perceived').evaluate((e) => getComputedStyle(e).fontStyle), 'normal');
  assert.equal(await page.locator('.popup-corrected').innerText(), threeFixes.corrected);

  const rows = page.locator('.popup-fix');
  assert.equal(await rows.count(), 3);
  assert.deepEqual(await page.locator('.popup-fix-original').allInnerTexts(), ['foi', 'no mercado', 'pão que é fresco']);
  assert.deepEqual(await page.locator('.popup-fix-fixed').allInnerTexts(), ['fui', 'ao mercado', 'pão fresco']);
  assert.deepEqual(await page.locator('.popup-badge').allInnerTexts(), ['Grammar', 'Word choice', 'Style']);
  assert.deepEqual(
    await page.locator('.popup-badge').evaluateAll((els) => els.map((e) => e.className)),
    ['popup-badge popup-badge-grammar', 'popup-badge popup-badge-word-choice', 'popup-badge popup-badge-style'],
  );
  // An empty explanation leaves no line.
  assert.equal(await page.locator('.popup-fix-explanation').count(), 2);
  assert.deepEqual(await page.locator('.popup-actions button').allInnerTexts(), ['Copy corrected', 'Close']);
  await page.screenshot({ path: join(shots, 'e2e-popup-three-fixes.png') });

  // The long card scrolls inside; a new result while the page is open replaces it and starts at the top.
  const body = page.locator('.popup-body');
  assert.ok(await body.evaluate((e) => e.scrollHeight > e.clientHeight));
  await body.evaluate((e) => (e.scrollTop = e.scrollHeight));
  assert.ok((await body.evaluate((e) => e.scrollTop)) > 0);
  await showCorrection(oneFix);
  await page.getByText('1 fix', { exact: true }).waitFor();
  assert.equal(await body.evaluate((e) => e.scrollTop), 0);
  assert.equal(await rows.count(), 1);
  assert.equal(await page.locator('.popup-perceived-prefix').count(), 0);
  assert.equal(await page.locator('.popup-perceived').evaluate((e) => getComputedStyle(e).fontStyle), 'italic');
  assert.deepEqual(await sectionLabels(page), ['How it sounds', 'Corrected', 'Fixes', 'Alternatives']);
  await page.screenshot({ path: join(shots, 'e2e-popup-one-fix.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

test('no mistakes with two alternatives: "Looks good", the alternatives, only Close', async () => {
  const { page, errors, calls } = await openPopup();
  await showCorrection(noMistakes);
  await page.getByText('Looks good', { exact: true }).waitFor();
  assert.equal(await page.locator('.popup-title').innerText(), 'Looks good');
  assert.deepEqual(await sectionLabels(page), ['How it sounds', 'Alternatives']);
  assert.equal(await page.locator('.popup-corrected').count(), 0);
  assert.deepEqual(await page.locator('.popup-alternative-text').allInnerTexts(), noMistakes.suggestions);
  assert.deepEqual(await page.locator('.popup-actions button').allInnerTexts(), ['Close']);
  // The copy buttons carry the "Copy" tooltip and stay out of the Tab order.
  const copies = page.getByRole('button', { name: 'Copy', exact: true });
  assert.equal(await copies.count(), 2);
  assert.deepEqual(await copies.evaluateAll((els) => els.map((e) => [e.title, e.tabIndex])), [['Copy', -1], ['Copy', -1]]);
  await page.screenshot({ path: join(shots, 'e2e-popup-looks-good.png') });

  // Copying an alternative of a correction that was not stored copies it and marks nothing.
  await copies.nth(1).click();
  await page.locator('.popup-alternative-copy.copied').waitFor();
  assert.deepEqual(calls('clipboard.writeText'), [{ text: noMistakes.suggestions[1] }]);
  assert.equal(await page.locator('.popup-alternative:nth-child(2) .popup-alternative-copy.copied').count(), 1);
  assert.equal(await page.locator('.popup-alternative-copy.copied').count(), 1);
  await page.locator('.popup-alternative-copy.copied').waitFor({ state: 'detached', timeout: 5000 });
  assert.deepEqual(calls('popup.markSuggestionSelected'), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('copying the corrected text and a stored alternative; marks come and go', async () => {
  const { page, errors, calls } = await openPopup();
  await showCorrection(oneFix);
  await page.locator('.popup-correction').waitFor();
  const before = await main.evaluate(() => window.lumetra.invoke('cmd_clipboard_change_count'));

  const copyCorrected = page.locator('.popup-button-primary');
  await copyCorrected.click();
  await page.getByRole('button', { name: 'Copied!' }).waitFor();
  assert.deepEqual(calls('clipboard.writeText'), [{ text: oneFix.corrected }]);
  // The text went through the app's clipboard, not a browser fallback.
  assert.equal(await main.evaluate(() => window.lumetra.invoke('cmd_clipboard_change_count')), before + 1);
  await page.getByRole('button', { name: 'Copy corrected' }).waitFor({ timeout: 5000 });

  await page.locator('.popup-alternative-copy').click();
  await page.locator('.popup-alternative-copy.copied').waitFor();
  assert.deepEqual(calls('clipboard.writeText').at(-1), { text: oneFix.suggestions[0] });
  await expectEventually(() => calls('popup.markSuggestionSelected').length === 1);
  assert.deepEqual(calls('popup.markSuggestionSelected'), [{ correctionId: 41, index: 0 }]);

  // A new result resets the marks at once.
  await showCorrection({ ...oneFix, corrected: 'Queria um café.' });
  await page.getByText('Queria um café.', { exact: true }).waitFor();
  assert.equal(await page.locator('.popup-alternative-copy.copied').count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('closing by ×, by Close and by Escape hides the panel and tells the other windows', async () => {
  const { page, errors, calls } = await openPopup();
  const ways = [
    ['×', () => page.locator('.popup-x').click()],
    ['Close', () => page.locator('.popup-actions').getByRole('button', { name: 'Close' }).click()],
    ['Escape', () => page.keyboard.press('Escape')],
  ];
  for (const [i, [way, close]] of ways.entries()) {
    await showCorrection(threeFixes);
    await page.locator('.popup-correction').waitFor();
    const hidden = await nextPopupHidden();
    await close();
    assert.equal(await hidden(), true, way);
    await page.locator('.popup-correction').waitFor({ state: 'detached' });
    assert.equal(calls('hide_popup').length, i + 1, way);
  }
  // The page shows nothing now, and Escape without a card sends nothing.
  assert.equal(await page.locator('#root').innerHTML(), '');
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.lumetra.invoke('log.write', { channel: 'e2e', level: 'info', message: 'barrier' }));
  assert.equal(calls('hide_popup').length, 3);
  assert.deepEqual(errors, []);
  await page.close();
});

test('learner text and model output are shown as text, never as markup', async () => {
  const { page, errors } = await openPopup();
  const hostile = '<img src=x onerror="window.__owned=1"><b>bold</b>';
  await showCorrection({
    ...oneFix,
    perceived: hostile,
    corrected: `${hostile} corrected`,
    errors: [{ original: hostile, fixed: '<i>x</i>', category: '<script>', explanation: hostile }],
    suggestions: [hostile],
  });
  await page.locator('.popup-correction').waitFor();
  assert.equal(await page.locator('.popup-correction img, .popup-correction b, .popup-correction i, .popup-correction script').count(), 0);
  assert.equal(await page.locator('.popup-corrected').innerText(), `${hostile} corrected`);
  assert.equal(await page.locator('.popup-badge').innerText(), '<script>');
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});
