import { describe, expect, it } from 'vitest';
import { EpochGate, discussPayload, lookupFrom } from './lookupCard';

describe('lookupFrom', () => {
  it('decodes a payload and drops what is malformed', () => {
    const lookup = lookupFrom({
      lookupId: 'id-1',
      origin: { accountEpoch: 3, profileId: 1 },
      original: 'tirar uma soneca',
      reply: 'To nap.',
      translation: 'to take a nap',
      variants: [{ text: 'Vou tirar uma soneca.', translation: 'I will nap.' }, 7, { text: 5 }],
      candidates: [{ text: 'tirar uma soneca', meaning: 'to take a nap' }, 'x', { text: '  ', meaning: 'blank' }],
      notes: null,
    })!;
    expect(lookup.accountEpoch).toBe(3);
    expect(lookup.variants).toEqual([
      { text: 'Vou tirar uma soneca.', translation: 'I will nap.' },
      { text: '', translation: '' },
    ]);
    expect(lookup.candidates).toEqual([{ text: 'tirar uma soneca', meaning: 'to take a nap' }]);
    expect(discussPayload(lookup)).toEqual({
      question: 'tirar uma soneca',
      result: { reply: 'To nap.', translation: 'to take a nap', variants: lookup.rawVariants, notes: null },
      origin: { accountEpoch: 3, profileId: 1 },
    });
    expect(lookupFrom('nope')).toBeNull();
    expect(lookupFrom({})?.accountEpoch).toBe(0);
  });
});

describe('EpochGate', () => {
  it('ignores results of an earlier account session and removes a shown one on reset', () => {
    const gate = new EpochGate();
    expect(gate.admit(1)).toBe(true);
    expect(gate.admit(0)).toBe(false);
    expect(gate.admit(1)).toBe(true);
    expect(gate.reset(2, 1)).toBe(true); // the shown look-up belongs to the old session
    expect(gate.admit(1)).toBe(false);
    expect(gate.reset(1, 2)).toBe(false); // a lower reset never lowers the gate
    expect(gate.latest).toBe(2);
    expect(gate.reset(3, null)).toBe(false);
  });
});
