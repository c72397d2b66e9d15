// Pure helpers of the log viewer: live records, ANSI stripping, the line forms and the filter.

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
  | { kind: 'file'; timestamp: string; target: string; level: LevelName; rest: string }
  | { kind: 'level'; level: LevelName; rest: string }
  | { kind: 'plain'; text: string };

const LEVEL_GROUP = '\\[(TRACE|DEBUG|INFO|WARN|ERROR)\\]';
const FIELD = '\\[[^\\]]*\\]';
const STAMPED = new RegExp(`^(${FIELD}${FIELD})${LEVEL_GROUP}(.*)$`);
// The log file's own form: date, time, target, level.
const FILED = new RegExp(`^(${FIELD}${FIELD})\\[([^\\]]*)\\]${LEVEL_GROUP}(.*)$`);
const LEVELED = new RegExp(`^${LEVEL_GROUP}(.*)$`);

export function classifyLine(line: string): LogLine {
  const stamped = STAMPED.exec(line);
  if (stamped) return { kind: 'stamped', timestamp: stamped[1], level: stamped[2] as LevelName, rest: stamped[3] };
  const filed = FILED.exec(line);
  if (filed) return { kind: 'file', timestamp: filed[1], target: filed[2], level: filed[3] as LevelName, rest: filed[4] };
  const leveled = LEVELED.exec(line);
  if (leveled) return { kind: 'level', level: leveled[1] as LevelName, rest: leveled[2] };
  return { kind: 'plain', text: line };
}

/** A shown line: its form, and the level that colours it (a message's continuation lines take its level). */
export interface ShownLine {
  line: LogLine;
  text: string;
  level: LevelName | null;
}

export function shownLines(text: string): ShownLine[] {
  const lines = text === '' ? [] : text.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  let level: LevelName | null = null;
  return lines.map((raw) => {
    const line = classifyLine(raw.endsWith('\r') ? raw.slice(0, -1) : raw);
    if (line.kind !== 'plain') level = line.level;
    return { line, text: raw, level };
  });
}

/** The lines containing the filter text, ignoring case; all of them for an empty filter. */
export function filterLines(lines: readonly ShownLine[], filter: string): ShownLine[] {
  const needle = filter.trim().toLocaleLowerCase();
  if (needle === '') return [...lines];
  return lines.filter((l) => l.text.toLocaleLowerCase().includes(needle));
}
