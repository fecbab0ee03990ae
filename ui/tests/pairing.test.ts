import { describe, expect, it } from 'vitest';
import { withoutPairingToken } from '../src/lib/pairing';

describe('withoutPairingToken', () => {
  const cases = [
    { name: 'launcher link', href: 'http://127.0.0.1:8765/?v=1.1.2&pair=abc', want: '/?v=1.1.2' },
    { name: 'token alone', href: 'http://127.0.0.1:8765/?pair=abc', want: '/' },
    { name: 'keeps the view', href: 'http://127.0.0.1:8765/?pair=abc#/grades', want: '/#/grades' },
    { name: 'nothing to drop', href: 'http://127.0.0.1:8765/?v=1.1.2#/week', want: null },
  ];
  for (const c of cases) {
    it(c.name, () => expect(withoutPairingToken(c.href)).toBe(c.want));
  }
});
