// The Ask page with a thread of 200 exchanges in Chromium against serve mode: from choosing "Chat" in the
// sidebar to the thread rendered and scrolled to its end (median of 7 runs). Not part of the test run.
// Usage: node bench/ask/ask_page_bench.mjs   (LUMETRA_SOURCE_DIR and LUMETRA_BINARY_DIR as for the tests)
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { launchBrowser, scratchDir, startServe } from '../../tests/e2e/harness.mjs';

const root = process.env.LUMETRA_SOURCE_DIR;
const exchanges = 200;
const scratch = scratchDir();
const emulator = spawn('python3', [join(root, 'testing', 'llm', 'emulator.py'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const port = await new Promise((resolve) => {
  let out = '';
  emulator.stdout.on('data', (c) => {
    out += c;
    const m = /^PORT (\d+)/m.exec(out);
    if (m) resolve(m[1]);
  });
});
const llm = `http://127.0.0.1:${port}`;
const endpoints = join(scratch.dir, 'endpoints.json');
execFileSync('python3', ['-c', 'import json,sys; json.dump({"openRouterBaseUrl": sys.argv[1] + "/api/v1", "proxyBaseUrl": sys.argv[1] + "/v1"}, open(sys.argv[2], "w"))', llm, endpoints]);
const reply = {
  reply: 'Here are three ways to say it, from formal to informal.',
  variants: [
    { text: 'Seria possível remarcar a reunião para sexta-feira?', translation: 'Could we reschedule the meeting to Friday?', formality: 'formal' },
    { text: 'Podemos passar a reunião para sexta?', translation: 'Can we move the meeting to Friday?', formality: 'neutral' },
    { text: 'Mudamos a reunião pra sexta?', translation: 'Shall we move it to Friday?', formality: 'informal' },
  ],
  notes: '«Remarcar» is the usual verb for rescheduling.',
};
await fetch(`${llm}/_control/rules`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ rules: [{ match: 'tutor', reply: { content: reply } }] }),
});
const serve = await startServe(scratch.dir, ['--endpoints', endpoints]);
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
try {
  await page.goto(`${serve.base}/?token=${serve.token}&window=main`);
  await page.waitForFunction(() => window.lumetra);
  const invoke = (name, args = {}) => page.evaluate(({ name, args }) => window.lumetra.invoke(name, args), { name, args });
  await invoke('save_api_key', { key: 'sk-or-bench' });
  await invoke('profiles.switchProfile', { id: await invoke('profiles.addProfile', { langCode: 'pt-PT', level: 'B1' }) });
  for (let i = 0; i < exchanges; i++) {
    // Each turn ends with a published state that is no longer in flight.
    await page.evaluate(async ({ text, expected }) => {
      const ended = new Promise((resolve) => {
        const stop = window.lumetra.listen('state:ask', (s) => {
          if (!s.inFlight && s.messages.length >= expected) {
            stop();
            resolve();
          }
        });
      });
      await window.lumetra.invoke('ask.setDraft', { text });
      await window.lumetra.invoke('ask.send');
      await ended;
    }, { text: `Question ${i}: how do I say "move the meeting to Friday"?`, expected: 2 * (i + 1) });
  }
  const messages = (await invoke('ask.getState')).messages.length;
  if (messages !== exchanges * 2) throw new Error(`expected ${exchanges * 2} messages, have ${messages}`);

  const runs = [];
  for (let i = 0; i < 7; i++) {
    await page.getByRole('button', { name: 'History' }).click();
    await page.locator('.ask-page').waitFor({ state: 'detached' });
    const ms = await page.evaluate(
      (count) =>
        new Promise((resolve) => {
          const start = performance.now();
          document.querySelector('button[aria-label="Chat"]').click();
          const check = () => {
            const box = document.querySelector('.ask-thread');
            if (box && box.querySelectorAll('.ask-message').length >= count && box.scrollTop + box.clientHeight >= box.scrollHeight - 1) {
              resolve(performance.now() - start);
            } else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
      exchanges * 2,
    );
    runs.push(ms);
  }
  runs.sort((a, b) => a - b);
  const median = runs[Math.floor(runs.length / 2)];
  console.log(`${'Ask page, 200 exchanges, ready'.padEnd(34)} median ${median.toFixed(1).padStart(7)} ms  target 300.0 ms  ratio ${(median / 300).toFixed(2)}`);
} finally {
  await browser.close();
  serve.stop();
  emulator.kill('SIGTERM');
  scratch.remove();
}
