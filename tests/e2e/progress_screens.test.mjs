// History → Progress, Practice → Progress and Settings → Your data in Chromium against the real core (serve
// mode): a history spread over weeks, a practice schedule, exports read back by a CSV parser, a failed
// export, and a word list imported into "Add words".
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { dbValue, findingsInEveryLook, invoke, openMainWithModel } from './harness.mjs';

let scratch, serve, page, errors, close;
const shot = (name) =>
  page.waitForTimeout(250).then(() => page.screenshot({ path: join(process.env.LUMETRA_BINARY_DIR, `e2e-progress-${name}.png`) }));
const value = (name, args) => invoke(page, name, args);
const mistake = (original, fixed, category) => ({ original, fixed, category, explanation: 'Explained.' });
const correction = (original, corrected, errors) =>
  value('test.saveCorrection', { original, result: { perceived: '', corrected, errors, confidence: 0.9, suggestions: [] } });

// Fixed statements on the app's database, committed (the running core sees them at its next read).
function sql(statements) {
  const script = 'import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\nfor s in sys.argv[2:]: c.execute(s)\nc.commit()';
  execFileSync('python3', ['-c', script, join(scratch.dir, 'config', 'lumetra.db'), ...statements]);
}

// RFC 4180 records of a file the export wrote.
function records(text, delimiter) {
  const out = [];
  let record = [],
    field = '',
    quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') field += text[++i];
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === delimiter) {
      record.push(field);
      field = '';
    } else if (c === '\r' && text[i + 1] === '\n') {
      record.push(field);
      out.push(record);
      record = [];
      field = '';
      i++;
    } else field += c;
  }
  return out;
}

const allFindings = (label) => findingsInEveryLook(page, label, shot);
const outDir = () => join(scratch.dir, 'exports');

before(async () => {
  ({ scratch, serve, page, errors, close } = await openMainWithModel({ key: 'sk-or-test-progress' }));
  mkdirSync(outDir());
  const en = await value('profiles.addProfile', { langCode: 'en', level: 'B1' });
  await value('profiles.switchProfile', { id: en });
  // Five weeks ago: 4 grammar mistakes in 18 words; this week: 1 in 18, and a meaning mistake.
  const old = await correction(
    'I goes home and he go to school then we is out with my friend every single day',
    'I go home and he goes to school then we are out with my friends every single day',
    [mistake('I goes', 'I go', 'grammar'), mistake('he go', 'he goes', 'grammar'), mistake('we is', 'we are', 'grammar'), mistake('my friend', 'my friends', 'grammar')],
  );
  await correction('She say, "hello, friend" — and then\nwe all went home together after the long day at work', 'She says, "hello, mate" — and then\nwe all went home together after the long day at work', [
    mistake('say', 'says', 'grammar'),
    mistake('friend', 'mate', 'meaning'),
  ]);
  sql([`UPDATE corrections SET created_at = datetime('now', '-35 days') WHERE id = ${old}`]);
  await value('test.saveGap', { kind: 'braced', queryText: 'landlord', translation: 'арендодатель, "хозяин"' });
  await value('test.saveGap', { kind: 'chatSource', queryText: 'See you\tlater', translation: 'до встречи' });
  // A practice schedule: items in every state, answers over the last days, reviews falling due.
  sql([
    "INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences) SELECT 1, 'correction_error', id, 'p', '[]' FROM correction_errors",
    "INSERT INTO exercise_progress (profile_id, material_id, state, next_review) SELECT 1, id, CASE id % 4 WHEN 0 THEN 'new' WHEN 1 THEN 'learning' WHEN 2 THEN 'reviewing' ELSE 'mature' END, CASE WHEN id % 4 = 0 THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+' || id || ' days') END FROM exercise_materials",
    "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, correct_answer, is_correct, response_time_ms, created_at) SELECT m.id, 1, 'fix', 'p', 'u', 'c', m.id % 2, 900, datetime('now', '-' || (m.id % 3) || ' days') FROM exercise_materials m",
  ]);
  await page.reload();
  await page.waitForFunction(() => window.lumetra);
});

after(() => close?.());

test('History → Progress: the weekly rates, what changed in words, the figures as a table; every look clean', async () => {
  await page.getByRole('button', { name: 'History' }).click();
  await page.getByRole('button', { name: 'Progress' }).click();
  await page.getByText(/^Grammar mistakes per 100 words fell from 22\.2 to 5\.6 since /).waitFor();
  // The charts are drawn in an effect after the figures render: wait for the second canvas, then count.
  await page.locator('.progress-chart canvas').nth(1).waitFor();
  assert.equal(await page.locator('.progress-chart canvas').count(), 2);
  await page.getByRole('button', { name: 'Show the figures' }).first().click();
  const table = page.getByRole('table', { name: 'Mistakes per 100 words, by week' });
  assert.equal(await table.locator('tbody tr').count(), 12);
  // This week: all, grammar, word choice, style, meaning, punctuation; an empty week has no rate.
  assert.deepEqual((await table.locator('tbody tr').last().locator('td').allTextContents()), ['11.1', '5.6', '0.0', '0.0', '5.6', '0.0']);
  assert.deepEqual((await table.locator('tbody tr').nth(0).locator('td').allTextContents()), ['–', '–', '–', '–', '–', '–']);
  assert.deepEqual(await allFindings('history'), []);
  await table.scrollIntoViewIfNeeded();
  assert.deepEqual(await allFindings('history-table'), []);
  await page.getByRole('button', { name: 'All time' }).click();
  await page.getByRole('button', { name: 'All time', pressed: true }).waitFor();
  await page.locator('.history').evaluate((el) => el.scrollIntoView());
  await shot('history-all-time');
  assert.deepEqual(errors, []);
});

test('Practice → Progress: answers per day, the items by stage, what falls due; every look clean', async () => {
  await page.getByRole('button', { name: 'Practice' }).first().click();
  await page.getByRole('button', { name: 'Progress' }).click();
  await page.getByRole('heading', { name: 'Items by stage' }).waitFor();
  const counts = await page.locator('.progress-state-count').allTextContents();
  // Every item of the profile, the word card that opening Practice made for the saved word among them.
  assert.equal(counts.map(Number).reduce((a, b) => a + b, 0), Number(dbValue(scratch.dir, 'SELECT COUNT(*) FROM exercise_progress')));
  await page.getByRole('button', { name: 'Show the figures' }).last().click();
  const due = page.getByRole('table', { name: 'Due in the next 14 days' });
  assert.equal(await due.locator('tbody tr').count(), 14);
  await page.getByRole('heading', { name: 'Answers per day, last 30 days' }).scrollIntoViewIfNeeded();
  assert.deepEqual(await allFindings('practice'), []);
  await due.scrollIntoViewIfNeeded();
  assert.deepEqual(await allFindings('practice-due'), []);
  assert.deepEqual(errors, []);
});

test('Settings → Your data: flashcards and history read back as the rows; a failed export leaves nothing', async () => {
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByRole('heading', { name: 'Your data' }).scrollIntoViewIfNeeded();
  const cards = join(outDir(), 'cards.tsv');
  await value('test.chooseFile', { path: cards });
  await page.getByRole('button', { name: 'Flashcards (TSV)' }).click();
  await page.getByText('Saved to cards.tsv.').waitFor();
  const rows = records(readFileSync(cards, 'utf8'), '\t');
  assert.deepEqual(rows.slice(0, 2), [
    ['landlord', 'арендодатель, "хозяин"', 'en added'],
    ['See you\tlater', 'до встречи', 'en ask'],
  ]);
  assert.equal(rows.length, 2 + 6); // the two words and the six drilled mistakes

  const history = join(outDir(), 'history.csv');
  await value('test.chooseFile', { path: history });
  await page.getByRole('button', { name: 'Corrections as CSV' }).click();
  await page.getByText('Saved to history.csv.').waitFor();
  const lines = records(readFileSync(history, 'utf8'), ',');
  assert.deepEqual(lines[0], ['date', 'profile', 'original', 'corrected', 'category', 'mistake', 'fix']);
  assert.deepEqual(lines.at(-1).slice(1), ['en', 'She say, "hello, friend" — and then\nwe all went home together after the long day at work', 'She says, "hello, mate" — and then\nwe all went home together after the long day at work', 'meaning', 'friend', 'mate']);
  assert.equal(lines.length, 1 + 6);
  await shot('settings-saved');

  await value('test.chooseFile', { path: join(outDir(), 'missing', 'words.csv') });
  await page.getByRole('button', { name: 'Words as CSV' }).click();
  await page.getByRole('alert').filter({ hasText: 'The export failed' }).waitFor();
  assert.deepEqual(readdirSync(outDir()).sort(), ['cards.tsv', 'history.csv']);
  assert.equal(existsSync(join(outDir(), 'missing')), false);
  assert.deepEqual(await allFindings('settings'), []);
});

test('a word list file opens in Add words with its repeats removed', async () => {
  const list = join(outDir(), 'list.csv');
  writeFileSync(list, 'front,back,profile,source,created_at\r\n"break a leg","good luck",en,look-up,x\r\nhouse,дом,en,added,x\r\nhouse,дом,en,added,x\r\n');
  await value('test.chooseFile', { path: list });
  await page.getByRole('button', { name: 'Choose a file…' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('textarea').inputValue(), 'good luck\nдом\nдом\n');
  await dialog.getByText('2 items').waitFor();
  await shot('import');
  assert.deepEqual(errors, []);
});
