import { describe, expect, it } from 'vitest';
import { classifyLine, filterLines, liveLine, shownLines, stripAnsi } from './logText';

describe('log viewer text', () => {
  it('formats live records with their level and strips ANSI escapes', () => {
    expect(liveLine(4, '\u001b[33mdisk\u001b[0m low')).toBe('[WARN] disk low\n');
    expect(liveLine(9, 'odd')).toBe('[LOG] odd\n');
    expect(stripAnsi('\u009b1;31mred')).toBe('red');
  });

  it('tells the line forms apart', () => {
    // The file's own lines carry the target as the third bracketed field; they are coloured by level too.
    expect(classifyLine('[2025-03-01][09:05:07][lumetra][INFO] [app] ready')).toEqual({
      kind: 'file',
      timestamp: '[2025-03-01][09:05:07]',
      target: 'lumetra',
      level: 'INFO',
      rest: ' [app] ready',
    });
    expect(classifyLine('[2025-03-01][09:05:07][ERROR] boom')).toEqual({
      kind: 'stamped',
      timestamp: '[2025-03-01][09:05:07]',
      level: 'ERROR',
      rest: ' boom',
    });
    expect(classifyLine('[WARN] careful')).toEqual({ kind: 'level', level: 'WARN', rest: ' careful' });
    expect(classifyLine('[NOTE] x')).toEqual({ kind: 'plain', text: '[NOTE] x' });
    // A level that is not one of the five leaves the line as it is.
    expect(classifyLine('[2025-03-01][09:05:07][lumetra][NOTICE] x').kind).toBe('plain');
  });

  it('colours a message continued on further lines by its level', () => {
    const lines = shownLines('before\n[2025-03-01][09:05:07][lumetra][ERROR] failed:\n  at step 2\r\n[WARN] next\n');
    expect(lines.map((l) => [l.line.kind, l.level])).toEqual([
      ['plain', null],
      ['file', 'ERROR'],
      ['plain', 'ERROR'],
      ['level', 'WARN'],
    ]);
    expect(shownLines('')).toEqual([]);
  });

  it('filters lines by text, ignoring case and surrounding spaces', () => {
    const lines = shownLines('[INFO] [app] Ready\n[WARN] [tray] no host\n[ERROR] [app] crashed\n');
    expect(filterLines(lines, ' APP ').map((l) => l.text)).toEqual(['[INFO] [app] Ready', '[ERROR] [app] crashed']);
    expect(filterLines(lines, '')).toHaveLength(3);
    expect(filterLines(lines, 'nothing like it')).toEqual([]);
  });
});
