import { expect, test } from 'vitest';
import { t } from '../../i18n';
import { summaryLines, type SummaryFigures } from './summary';

const figures = (f: Partial<SummaryFigures>): SummaryFigures => {
  const base = { correct: 0, wrong: 0, unverified: 0, remembered: 0, notRemembered: 0, ...f };
  return { ...base, graded: base.correct + base.wrong };
};
const texts = (f: Partial<SummaryFigures>) => summaryLines(figures(f)).map(([key, args]) => t(key, args));

test.each([
  ['3 correct, 1 wrong, 1 unverified', { correct: 3, wrong: 1, unverified: 1 }, [
    'You got 3 of 4 checked answers right.',
    'Practise again to work on the answers you missed.',
    "One answer couldn't be checked, so it wasn't counted as right or wrong.",
  ]],
  ['one checked answer, right', { correct: 1 }, ['You got the checked answer right. Nice work.']],
  ['all of several right', { correct: 4 }, ['You got all 4 checked answers right. Nice work.']],
  ['nothing checked, two unverified', { unverified: 2 }, ["No score: 2 answers couldn't be checked."]],
  ['nothing checked, one unverified', { unverified: 1 }, ["No score: one answer couldn't be checked."]],
  ['ended before anything', {}, ['You ended before any answers could be checked.']],
  ['only cards, all remembered: no checked-result line', { remembered: 3 }, ['You remembered every card. Nice work.']],
  ['one card remembered', { remembered: 1 }, ['You remembered this card. Nice work.']],
  ['one card not remembered', { notRemembered: 1 }, ["You couldn't recall this card yet. Take another look at its answer."]],
  ['no card of several remembered', { notRemembered: 3 }, ["You couldn't recall any of these 3 cards yet. Take another look at their answers."]],
  ['some cards remembered', { remembered: 2, notRemembered: 1 }, ['You remembered 2 of 3 cards. Take another look at the rest.']],
  ['checked answers and cards', { correct: 1, wrong: 1, remembered: 1 }, [
    'You got 1 of 2 checked answers right.',
    'Practise again to work on the answers you missed.',
    'You remembered this card. Nice work.',
  ]],
  ['cards with an unverified answer keep the no-score line', { unverified: 1, remembered: 1 }, [
    "No score: one answer couldn't be checked.",
    'You remembered this card. Nice work.',
  ]],
])('%s', (_, f, expected) => expect(texts(f)).toEqual(expected));
