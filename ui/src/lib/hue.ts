// A class's colour, the same hash the analytics use so a class has one
// colour everywhere: h = h*31 + code point, low 32 bits, modulo 360.
export function hue(name: string): number {
  let h = 0;
  for (const ch of name) h = (h * 31 + (ch.codePointAt(0) as number)) >>> 0;
  return h % 360;
}
