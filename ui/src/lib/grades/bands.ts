// Colours for numbers the server has already worked out.
import { formatFixed } from '../numbers';
import type { Need } from '../types';

export function scoreTone(score: number | null | undefined): string {
  if (score === null || score === undefined) return 'none';
  if (score >= 90) return 'great';
  if (score >= 80) return 'good';
  if (score >= 70) return 'fair';
  return 'low';
}

export function needText(n: Need | undefined): { text: string; tone: 'ok' | 'warn' | 'bad' | 'muted' } {
  if (!n) return { text: '-', tone: 'muted' };
  switch (n.status) {
    case 'locked':
      return { text: 'locked in', tone: 'ok' };
    case 'need':
      return { text: `${formatFixed(n.need, 1)}% avg`, tone: n.need <= 80 ? 'ok' : n.need <= 95 ? 'warn' : 'bad' };
    case 'out_of_reach':
      return { text: 'out of reach', tone: 'bad' };
    case 'final':
      return n.made_it ? { text: 'made it', tone: 'ok' } : { text: 'no', tone: 'bad' };
    default:
      return { text: '-', tone: 'muted' };
  }
}
