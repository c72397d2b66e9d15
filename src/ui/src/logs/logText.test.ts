import { describe, expect, it } from 'vitest';
import { classifyLine, liveLine, stripAnsi } from './logText';

describe('log viewer text', () => {
  it('formats live records with their level and strips ANSI escapes', () => {
    expect(liveLine(4, '\u001b[33mdisk\u001b[0m low')).toBe('[WARN] disk low\n');
    expect(liveLine(9, 'odd')).toBe('[LOG] odd\n');
    expect(stripAnsi('\u009b1;31mred')).toBe('red');
  });

  it('tells the three line forms apart', () => {
    // File lines carry the target as the third bracketed field, so they are shown as they are.
    expect(classifyLine('[2025-03-01][09:05:07][lumetra][INFO] [app] ready')).toEqual({
      kind: 'plain',
      text: '[2025-03-01][09:05:07][lumetra][INFO] [app] ready',
    });
    expect(classifyLine('[2025-03-01][09:05:07][ERROR] boom')).toEqual({
      kind: 'stamped',
      timestamp: '[2025-03-01][09:05:07]',
      level: 'ERROR',
      rest: ' boom',
    });
    expect(classifyLine('[WARN] careful')).toEqual({ kind: 'level', level: 'WARN', rest: ' careful' });
    expect(classifyLine('[NOTE] x')).toEqual({ kind: 'plain', text: '[NOTE] x' });
  });
});
