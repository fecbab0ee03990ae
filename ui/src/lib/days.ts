// Dates as the student reads them: in the computer's local time. The server
// sends UTC ("2025-09-05T03:59:00Z") and leaves grouping to the page.
import type { LightAssignment } from './types';

export interface DayGroup<T> {
  key: string; // local YYYY-MM-DD, or "" for work without a date
  label: string;
  items: T[];
}

const pad = (n: number) => String(n).padStart(2, '0');

export function parseTime(iso: string | null | undefined): Date | null {
  if (!iso) return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function localDayKey(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// Calendar-day difference, immune to daylight-saving days of 23 or 25 hours.
function dayDiff(from: Date, to: Date): number {
  const a = Date.UTC(from.getFullYear(), from.getMonth(), from.getDate());
  const b = Date.UTC(to.getFullYear(), to.getMonth(), to.getDate());
  return Math.round((b - a) / 86_400_000);
}

export function dayLabel(d: Date, now: Date): string {
  const diff = dayDiff(now, d);
  const date = `${WEEKDAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${d.getDate()}`;
  if (diff === 0) return `Today · ${date}`;
  if (diff === 1) return `Tomorrow · ${date}`;
  if (diff === -1) return `Yesterday · ${date}`;
  return date;
}

// "9:05 PM"
export function timeOfDay(d: Date): string {
  const h = d.getHours() % 12 || 12;
  return `${h}:${pad(d.getMinutes())} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

// "Fri Sep 5, 9:05 PM" or "no due date"
export function dueText(iso: string | null | undefined): string {
  const d = parseTime(iso);
  if (!d) return 'no due date';
  return `${WEEKDAYS[d.getDay()].slice(0, 3)} ${MONTHS[d.getMonth()]} ${d.getDate()}, ${timeOfDay(d)}`;
}

// "5 min ago", "3 h ago", else the date.
export function ago(iso: string | null | undefined, now: Date): string {
  const d = parseTime(iso);
  if (!d) return 'never';
  const mins = Math.floor((now.getTime() - d.getTime()) / 60_000);
  if (mins < 1) return 'just now';
  if (mins < 60) return `${mins} min ago`;
  if (mins < 24 * 60) return `${Math.floor(mins / 60)} h ago`;
  return dueText(iso);
}

// Groups by the local calendar day of `due_at`, days in order, each day's
// work by due time (ties keep the server's order); undated work last.
export function groupByDay<T extends Pick<LightAssignment, 'due_at'>>(items: T[], now: Date): DayGroup<T>[] {
  const dated: { item: T; at: Date; i: number }[] = [];
  const undated: T[] = [];
  items.forEach((item, i) => {
    const at = parseTime(item.due_at);
    if (at) dated.push({ item, at, i });
    else undated.push(item);
  });
  dated.sort((x, y) => x.at.getTime() - y.at.getTime() || x.i - y.i);
  const groups: DayGroup<T>[] = [];
  for (const { item, at } of dated) {
    const key = localDayKey(at);
    let g = groups[groups.length - 1];
    if (!g || g.key !== key) {
      g = { key, label: dayLabel(at, now), items: [] };
      groups.push(g);
    }
    g.items.push(item);
  }
  if (undated.length) groups.push({ key: '', label: 'No due date', items: undated });
  return groups;
}
