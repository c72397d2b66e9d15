import { describe, expect, it } from 'vitest';
import { acceleratorFromPress, keyCaps, keyName, platformFamily, sameShortcut, type KeyPress } from './accelerator';

const press = (code: string, mods: Partial<KeyPress> = {}, key?: string): KeyPress => ({
  code,
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe('acceleratorFromPress', () => {
  it.each([
    ['Control and Command with K', press('KeyK', { ctrlKey: true, metaKey: true }), 'Control+Command+K'],
    ['Shift with K', press('KeyK', { shiftKey: true }), 'Shift+K'],
    ['K alone', press('KeyK'), null],
    ['Command, Shift and Alt with 1', press('Digit1', { metaKey: true, shiftKey: true, altKey: true }), 'Command+Shift+Alt+1'],
    ['a keypad key', press('Numpad1', { ctrlKey: true }), null],
    ['Control, Shift and K', press('KeyK', { ctrlKey: true, shiftKey: true }), 'Control+Shift+K'],
    ['Alt with an arrow', press('ArrowLeft', { altKey: true }), 'Alt+Left'],
    ['Control with F12', press('F12', { ctrlKey: true }), 'Control+F12'],
    ['Control with F13 (outside the table)', press('F13', { ctrlKey: true }), null],
    ['Control with the backslash', press('Backslash', { ctrlKey: true }), 'Control+\\'],
    ['Control with the grave accent', press('Backquote', { ctrlKey: true }), 'Control+`'],
    ['Shift alone', press('ShiftLeft', { shiftKey: true }, 'Shift'), null],
    ['Control alone', press('ControlRight', { ctrlKey: true }, 'Control'), null],
    ['Meta alone with Shift held', press('MetaLeft', { metaKey: true, shiftKey: true }, 'Meta'), null],
  ])('%s', (_name, p, expected) => {
    expect(acceleratorFromPress(p)).toBe(expected);
  });
});

describe('keyName', () => {
  it.each([
    ['KeyA', 'A'],
    ['Digit0', '0'],
    ['Space', 'Space'],
    ['Quote', "'"],
    ['PageDown', 'PageDown'],
    ['F1', 'F1'],
    ['F0', null],
    ['NumpadEnter', null],
    ['IntlBackslash', null],
    ['constructor', null],
  ])('%s → %s', (code, name) => {
    expect(keyName(code)).toBe(name);
  });
});

describe('keyCaps', () => {
  it.each([
    ['CommandOrControl+Shift+C', 'macos', ['⌘', '⇧', 'C']],
    ['Control+Alt+Enter', 'macos', ['⌃', '⌥', '↵']],
    ['Option+Escape', 'macos', ['⌥', 'Esc']],
    ['CommandOrControl+Shift+C', 'linux', ['Ctrl', 'Shift', 'C']],
    ['Control+Command+Up', 'linux', ['Ctrl', 'Super', '↑']],
    ['Super+Alt+Escape', 'linux', ['Super', 'Alt', 'Esc']],
    ['Meta+Down', 'windows', ['Win', '↓']],
    ['Ctrl+Option+Left', 'windows', ['Ctrl', 'Alt', '←']],
  ] as const)('%s on %s', (accelerator, family, caps) => {
    expect(keyCaps(accelerator, family)).toEqual(caps);
  });
});

describe('platformFamily', () => {
  it.each([
    ['macos', '', 'macos'],
    ['ios', '', 'macos'],
    ['linux', 'Macintosh', 'linux'],
    ['windows', '', 'windows'],
    [null, 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', 'macos'],
    [null, 'Mozilla/5.0 (Windows NT 10.0)', 'windows'],
    [null, 'Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
  ] as const)('%s / %s', (os, ua, family) => {
    expect(platformFamily(os, ua)).toBe(family);
  });
});

describe('sameShortcut', () => {
  it.each([
    ['CommandOrControl+Shift+C', 'Control+Shift+C', 'linux', true],
    ['CommandOrControl+Shift+C', 'Control+Shift+C', 'macos', false],
    ['CommandOrControl+Shift+C', 'Command+Shift+C', 'macos', true],
    ['Shift+Control+K', 'Control+Shift+K', 'linux', true],
    ['Control+Shift+K', 'Control+Shift+E', 'linux', false],
    ['Control+Shift+K', 'Control+K', 'linux', false],
    ['', '', 'linux', false],
  ] as const)('%s vs %s on %s', (a, b, family, same) => {
    expect(sameShortcut(a, b, family)).toBe(same);
  });
});
