// Global-shortcut texts: building one from a key press, showing it as key caps, comparing two.

export type PlatformFamily = 'macos' | 'windows' | 'linux';

const named: Record<string, string> = {
  Space: 'Space',
  Enter: 'Enter',
  Escape: 'Escape',
  Backspace: 'Backspace',
  Tab: 'Tab',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Comma: ',',
  Period: '.',
  Slash: '/',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Delete: 'Delete',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown',
};

/** The key name of a physical key code, or null for a key outside the table. */
export function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-2])$/.exec(code);
  if (m) return code;
  return Object.prototype.hasOwnProperty.call(named, code) ? named[code] : null;
}

export interface KeyPress {
  code: string;
  key?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

const modifierKeys = new Set(['Control', 'Shift', 'Alt', 'Meta']);

export function isModifierOnly(press: KeyPress): boolean {
  if (press.key !== undefined && modifierKeys.has(press.key)) return true;
  return /^(Control|Shift|Alt|Meta|OS)(Left|Right)?$/.test(press.code);
}

/**
 * The accelerator of a key press, or null when the press makes none: a lone modifier, a key
 * outside the table, or a key without any modifier.
 */
export function acceleratorFromPress(press: KeyPress): string | null {
  if (isModifierOnly(press)) return null;
  const name = keyName(press.code);
  if (name === null) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Control');
  if (press.metaKey) parts.push('Command');
  if (press.shiftKey) parts.push('Shift');
  if (press.altKey) parts.push('Alt');
  if (parts.length === 0) return null;
  return [...parts, name].join('+');
}

const macCaps: Record<string, string> = {
  CommandOrControl: '⌘',
  Command: '⌘',
  Cmd: '⌘',
  Meta: '⌘',
  Super: '⌘',
  Control: '⌃',
  Ctrl: '⌃',
  Shift: '⇧',
  Alt: '⌥',
  Option: '⌥',
  Enter: '↵',
  Escape: 'Esc',
};

const arrows: Record<string, string> = { Up: '↑', Down: '↓', Left: '←', Right: '→' };

function pcCap(part: string, family: PlatformFamily): string {
  switch (part) {
    case 'CommandOrControl':
    case 'Control':
    case 'Ctrl':
      return 'Ctrl';
    case 'Alt':
    case 'Option':
      return 'Alt';
    case 'Command':
    case 'Cmd':
    case 'Meta':
    case 'Super':
      return family === 'windows' ? 'Win' : 'Super';
    case 'Escape':
      return 'Esc';
    default:
      return arrows[part] ?? part;
  }
}

/** The key caps that show an accelerator on a platform family. */
export function keyCaps(accelerator: string, family: PlatformFamily): string[] {
  if (accelerator === '') return [];
  return accelerator.split('+').map((part) => {
    if (family === 'macos') return macCaps[part] ?? arrows[part] ?? part;
    return pcCap(part, family);
  });
}

/** The family from the OS information ("macos"/"ios" count as macOS), else from the user agent. */
export function platformFamily(osPlatform: string | null, userAgent: string): PlatformFamily {
  if (osPlatform) {
    const p = osPlatform.toLowerCase();
    if (p === 'macos' || p === 'ios') return 'macos';
    if (p === 'windows') return 'windows';
    return 'linux';
  }
  if (userAgent.includes('Mac')) return 'macos';
  if (userAgent.includes('Win')) return 'windows';
  return 'linux';
}

// What a part means physically on the family: CommandOrControl is Command on macOS, Control elsewhere.
function canonicalPart(part: string, family: PlatformFamily): string {
  switch (part) {
    case 'CommandOrControl':
      return family === 'macos' ? 'Command' : 'Control';
    case 'Ctrl':
      return 'Control';
    case 'Cmd':
    case 'Meta':
    case 'Super':
      return 'Command';
    case 'Option':
      return 'Alt';
    default:
      return part;
  }
}

/**
 * Whether two accelerators press the same keys on the family: "CommandOrControl+Shift+C" and
 * "Control+Shift+C" are one shortcut on Linux, and the order of the modifiers does not matter.
 */
export function sameShortcut(a: string, b: string, family: PlatformFamily): boolean {
  const norm = (s: string) =>
    s
      .split('+')
      .filter((p) => p !== '')
      .map((p) => canonicalPart(p, family).toLowerCase())
      .sort()
      .join('+');
  return a !== '' && b !== '' && norm(a) === norm(b);
}
