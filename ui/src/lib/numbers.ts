// The page's own arithmetic: the needs slider (a + b·x), the way any
// number is written (nearest at n places on the exact stored value, exact
// ties to even, as the server rounds) and the minutes a student types.

// The final grade if the student averages `pct` percent on everything left.
export function projectedFinal(a: number, b: number, pct: number): number {
  return a + (b * pct) / 100;
}

// The final grade with some remaining items given a score of their own: each
// moves the final by its share of it, everything else by the slider's average.
export function whatIfFinal(a: number, b: number, restPct: number, chosen: { share: number; pct: number }[]): number {
  let share = 0;
  let gain = 0;
  for (const c of chosen) {
    share += c.share;
    gain += (c.share * c.pct) / 100;
  }
  // Shares come rounded, so their sum may pass b by a hair.
  return a + gain + (Math.max(0, b - share) * restPct) / 100;
}

export function formatFixed(value: number, places: number): string {
  if (!Number.isFinite(value)) return String(value);
  const neg = value < 0;
  const abs = Math.abs(value);
  if (abs >= 1e21) return value.toFixed(places);
  // toFixed(100) writes the double's exact decimal expansion for every value
  // a grade can take, so ties can be judged exactly.
  const exact = abs.toFixed(100);
  const [int, frac] = exact.split('.');
  const kept = int + frac.slice(0, places);
  const rest = frac.slice(places);
  let up = false;
  if (rest[0] > '5') up = true;
  else if (rest[0] === '5') {
    const beyond = /[1-9]/.test(rest.slice(1));
    up = beyond || Number(kept[kept.length - 1]) % 2 === 1;
  }
  let digits = kept;
  if (up) {
    const arr = digits.split('').map(Number);
    let i = arr.length - 1;
    while (i >= 0) {
      if (arr[i] === 9) {
        arr[i] = 0;
        i--;
      } else {
        arr[i]++;
        break;
      }
    }
    digits = (i < 0 ? '1' : '') + arr.join('');
  }
  const intLen = digits.length - places;
  let out = places > 0 ? `${digits.slice(0, intLen)}.${digits.slice(intLen)}` : digits;
  out = out.replace(/^0+(?=\d)/, '');
  const isZero = !/[1-9]/.test(out);
  return neg && !isZero ? `-${out}` : out;
}

// "88.1%" or "-" for a missing number.
export function pct(value: number | null | undefined, places = 1): string {
  return value === null || value === undefined ? '-' : `${formatFixed(value, places)}%`;
}

// Shortest form for points: 36.5, 40, 12.25.
export function plain(value: number | null | undefined): string {
  if (value === null || value === undefined) return '-';
  return String(Number(formatFixed(value, 2)));
}

// What a minutes box holds as whole minutes, or null when it holds no
// usable count (emptied, negative, not a number): such a box is put back.
export function wholeMinutes(text: string): number | null {
  if (!text.trim()) return null;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0 ? Math.floor(n) : null;
}
