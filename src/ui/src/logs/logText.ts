// Pure helpers of the log viewer: live records, ANSI stripping and the three line forms.

const LEVELS = ['TRACE', 'DEBUG', 'INFO', 'WARN', 'ERROR'] as const;
export type LevelName = (typeof LEVELS)[number];

export function levelName(level: number): string {
  return LEVELS[level - 1] ?? 'LOG';
}

// ESC or CSI, optional parameter characters, digits separated by semicolons, one final character.
const ANSI = /(?:\u001b\[?|\u009b)[?>=!]?[0-9;]*[\u0020-\u002f]*[\u0040-\u007e]/g;

export function stripAnsi(text: string): string {
  return text.replace(ANSI, '');
}

export function liveLine(level: number, message: string): string {
  return `[${levelName(level)}] ${stripAnsi(message)}\n`;
}

export type LogLine =
  | { kind: 'stamped'; timestamp: string; level: LevelName; rest: string }
  | { kind: 'level'; level: LevelName; rest: string }
  | { kind: 'plain'; text: string };

const LEVEL_GROUP = '\\[(TRACE|DEBUG|INFO|WARN|ERROR)\\]';
const STAMPED = new RegExp(`^(\\[[^\\]]*\\]\\[[^\\]]*\\])${LEVEL_GROUP}(.*)$`);
const LEVELED = new RegExp(`^${LEVEL_GROUP}(.*)$`);

export function classifyLine(line: string): LogLine {
  const stamped = STAMPED.exec(line);
  if (stamped) return { kind: 'stamped', timestamp: stamped[1], level: stamped[2] as LevelName, rest: stamped[3] };
  const leveled = LEVELED.exec(line);
  if (leveled) return { kind: 'level', level: leveled[1] as LevelName, rest: leveled[2] };
  return { kind: 'plain', text: line };
}
