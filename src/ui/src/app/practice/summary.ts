// The lines of the practice summary, as dictionary keys with their arguments.

export interface SummaryFigures {
  correct: number;
  wrong: number;
  graded: number;
  unverified: number;
  remembered: number;
  notRemembered: number;
}

export type Line = [key: string, args?: Record<string, number>];

export function summaryLines(s: SummaryFigures): Line[] {
  const lines: Line[] = [];
  const cards = s.remembered + s.notRemembered;
  if (s.graded > 0 || s.unverified > 0 || cards === 0) {
    if (s.graded > 0 && s.wrong === 0) {
      lines.push(s.graded === 1 ? ['practice.summarySingleCorrect'] : ['practice.summaryAllCorrect', { graded: s.graded }]);
    } else if (s.graded > 0) {
      lines.push(['practice.checkedResult', { correct: s.correct, graded: s.graded }]);
    } else if (s.unverified > 0) {
      lines.push(['practice.summaryNoScoreCheckFailed', { count: s.unverified }]);
    } else {
      lines.push(['practice.summaryNoAnswers']);
    }
  }
  if (s.wrong > 0) lines.push(['practice.summaryNextStep']);
  if (cards > 0) {
    if (s.remembered === 1 && s.notRemembered === 0) lines.push(['practice.summaryCardRemembered']);
    else if (s.remembered === 0 && s.notRemembered === 1) lines.push(['practice.summaryCardNotRemembered']);
    else if (s.notRemembered === 0) lines.push(['practice.summaryCardsAllRemembered']);
    else if (s.remembered === 0) lines.push(['practice.summaryCardsNoneRemembered', { count: s.notRemembered }]);
    else lines.push(['practice.summaryCardResult', { remembered: s.remembered, count: cards }]);
  }
  if (s.unverified > 0 && s.graded > 0) lines.push(['practice.summaryCheckFailed', { count: s.unverified }]);
  return lines;
}
