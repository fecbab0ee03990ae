import { describe, expect, it } from 'vitest';
import { formatFixed, projectedFinal, wholeMinutes, whatIfFinal } from '../src/lib/numbers';
import { hue } from '../src/lib/hue';

describe('needs slider a + b·x', () => {
  // The sample weighted class: a 48.55, b 45.0 (0% -> 48.55, 100% -> 93.55).
  const cases = [
    { name: 'zero on the rest', a: 48.55, b: 45, x: 0, places: 2, want: '48.55' },
    { name: 'perfect on the rest', a: 48.55, b: 45, x: 100, places: 2, want: '93.55' },
    { name: 'keeping the current 88.1%', a: 48.55, b: 45, x: 88.1, want: '88.2' },
    { name: 'nothing left to grade', a: 91.2, b: 0, x: 40, want: '91.2' },
    { name: 'points class', a: 28.8372, b: 67.4419, x: 50, want: '62.6' },
  ];
  for (const c of cases) {
    it(c.name, () => expect(formatFixed(projectedFinal(c.a, c.b, c.x), c.places ?? 1), c.name).toBe(c.want));
  }
  it('is linear in the slider', () => {
    expect(projectedFinal(10, 80, 25)).toBe(30);
  });
});

describe('what-if per assignment', () => {
  // The sample weighted class: a 48.55, b 45.0; the final exam is 20% of the
  // final grade and the case 12.5%.
  const cases = [
    { name: 'nothing set is the slider alone', x: 80, chosen: [], want: '84.55' },
    { name: 'the exam set, the rest at the slider', x: 80, chosen: [{ share: 20, pct: 100 }], want: '88.55' },
    { name: 'a zero on the exam', x: 80, chosen: [{ share: 20, pct: 0 }], want: '68.55' },
    { name: 'two set', x: 0, chosen: [{ share: 20, pct: 50 }, { share: 12.5, pct: 80 }], want: '68.55' },
    { name: 'everything set leaves the slider nothing', x: 100, chosen: [{ share: 45.01, pct: 0 }], want: '48.55' },
  ];
  for (const c of cases) {
    it(c.name, () => expect(formatFixed(whatIfFinal(48.55, 45, c.x, c.chosen), 2), c.name).toBe(c.want));
  }
});

describe('formatFixed', () => {
  const cases = [
    { name: 'stored below the tie', v: 2.675, p: 2, want: '2.67' },
    { name: 'exact tie to even (down)', v: 0.125, p: 2, want: '0.12' },
    { name: 'exact tie to even (up)', v: 0.375, p: 2, want: '0.38' },
    { name: 'exact tie at 1 place', v: 0.25, p: 1, want: '0.2' },
    { name: 'exact tie to whole', v: 2.5, p: 0, want: '2' },
    { name: 'carry through nines', v: 99.96, p: 1, want: '100.0' },
    { name: 'negative', v: -1.26, p: 1, want: '-1.3' },
    { name: 'negative rounding to zero', v: -0.04, p: 1, want: '0.0' },
    { name: 'whole number', v: 88, p: 1, want: '88.0' },
    { name: 'mean 92.94', v: 92.94, p: 1, want: '92.9' },
    { name: 'mean 92.96', v: 92.96, p: 1, want: '93.0' },
  ];
  for (const c of cases) it(c.name, () => expect(formatFixed(c.v, c.p), c.name).toBe(c.want));
});

describe('wholeMinutes', () => {
  // null means the box is put back to the recorded minutes, not saved as 0.
  const cases = [
    { name: 'a count', text: '45', want: 45 },
    { name: 'zero is a real answer', text: '0', want: 0 },
    { name: 'a fraction is cut to whole minutes', text: '12.7', want: 12 },
    { name: 'an emptied box', text: '', want: null },
    { name: 'only spaces', text: '  ', want: null },
    { name: 'negative', text: '-5', want: null },
    { name: 'not a number', text: 'abc', want: null },
    { name: 'infinite', text: 'Infinity', want: null },
  ];
  for (const c of cases) it(c.name, () => expect(wholeMinutes(c.text), c.name).toBe(c.want));
});

describe('hue', () => {
  // An independent reference in arbitrary precision.
  const reference = (name: string) => {
    let h = 0n;
    for (const ch of name) h = (h * 31n + BigInt(ch.codePointAt(0)!)) % 2n ** 32n;
    return Number(h % 360n);
  };
  const cases = [
    { name: 'empty name', text: '', want: 0 },
    { name: 'one letter', text: 'A', want: 65 },
    { name: 'two letters', text: 'AB', want: (65 * 31 + 66) % 360 },
  ];
  for (const c of cases) it(c.name, () => expect(hue(c.text), c.name).toBe(c.want));

  const long = [
    'Operations & Supply Chain Management',
    'Intro to Data Analytics',
    'Business Ethics',
    'Émile’s “Français” 😀 class',
    'x'.repeat(500),
  ];
  for (const text of long) {
    it(`wraps at 32 bits and counts code points: ${text.slice(0, 20)}`, () => {
      expect(hue(text)).toBe(reference(text));
    });
  }
  it('a character outside the basic plane counts once', () => {
    expect(hue('😀')).toBe(0x1f600 % 360);
  });
});
