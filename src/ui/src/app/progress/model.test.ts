import { describe, expect, it } from 'vitest';
import { changeMessage, longDay, rateText, rightShare, shortDay } from './model';

describe('progress texts', () => {
  it('says which way the most moved category went, or that nothing moved', () => {
    const cases = [
      { why: 'a fall', change: { category: 'grammar' as const, from: 4.1, to: 2.3, since: '2026-10-12' }, key: 'progress.history.changeFell', category: 'grammar' },
      { why: 'a rise', change: { category: 'meaning' as const, from: 1, to: 1.5, since: '2026-10-12' }, key: 'progress.history.changeRose', category: 'meaning' },
      { why: 'no category moved', change: { category: null, from: 2, to: 2, since: '2026-10-12' }, key: 'progress.history.changeSteady', category: null },
    ];
    for (const c of cases) expect(changeMessage(c.change), c.why).toEqual({ key: c.key, category: c.category });
    expect(changeMessage(null)).toBeNull();
  });

  it('writes days and rates in the interface language, reading the day as UTC', () => {
    expect(shortDay('2026-10-05', 'en')).toBe('Oct 5');
    expect(longDay('2026-10-05', 'en')).toBe('October 5');
    expect(longDay('2026-10-05', 'ru')).toBe('5 октября');
    expect(longDay('2026-01-01', 'en')).toBe('January 1');
    expect(rateText(4.1, 'en')).toBe('4.1');
    expect(rateText(4.1, 'ru')).toBe('4,1');
    expect(rateText(2, 'en')).toBe('2.0');
    expect(rateText(null, 'en')).toBe('–');
  });

  it('gives the share of right answers in whole percent, none for a day without answers', () => {
    expect(rightShare(3, 2)).toBe(67);
    expect(rightShare(4, 4)).toBe(100);
    expect(rightShare(0, 0)).toBeNull();
  });
});
