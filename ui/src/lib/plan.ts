// The stored plan laid out as a calendar: one column per local day, the rows
// the hours that hold blocks. The server decides what goes where; the page
// only places it.
import { dayLabel, localDayKey, parseTime, timeOfDay } from './days';
import type { StudyBlock, StudyWindow, Unscheduled } from './types';

export interface PlacedBlock {
  block: StudyBlock;
  start: Date;
  end: Date;
  top: number; // minutes after the grid's first hour
  length: number; // minutes shown (a block past midnight stops at the day's end)
}

export interface PlanDay {
  key: string; // local YYYY-MM-DD
  label: string;
  short: string; // "Mon 5"
  items: PlacedBlock[];
}

export interface PlanGrid {
  firstHour: number;
  lastHour: number;
  days: PlanDay[];
  todayKey: string;
  nowTop: number | null; // minutes after the grid's first hour, when now is within the grid's hours
}

const SHORT_DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const DAY_MINUTES = 24 * 60;

const minuteOfDay = (d: Date) => d.getHours() * 60 + d.getMinutes();

// Days from today through the last block's day (at least `minDays`), and the
// hours from the earliest block to the latest (at least four); `withNow`
// stretches the hours to hold the present moment, for the line that marks it.
export function planGrid(blocks: StudyBlock[], now: Date, minDays = 7, withNow = false): PlanGrid {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const byDay = new Map<string, PlacedBlock[]>();
  let first = Infinity;
  let last = -Infinity;
  let lastDay = today;
  for (const block of blocks) {
    const start = parseTime(block.start);
    const end = parseTime(block.end);
    if (!start || !end) continue;
    const key = localDayKey(start);
    if (key < localDayKey(today)) continue; // an older plan's past days
    const from = minuteOfDay(start);
    const to = localDayKey(end) === key ? Math.max(minuteOfDay(end), from) : DAY_MINUTES;
    first = Math.min(first, Math.floor(from / 60));
    last = Math.max(last, Math.ceil(to / 60));
    const day = new Date(start.getFullYear(), start.getMonth(), start.getDate());
    if (day > lastDay) lastDay = day;
    const list = byDay.get(key) ?? [];
    list.push({ block, start, end, top: from, length: to - from });
    byDay.set(key, list);
  }
  if (first === Infinity) {
    first = 15;
    last = 21;
  }
  const nowMinute = minuteOfDay(now);
  if (withNow) {
    first = Math.min(first, Math.floor(nowMinute / 60));
    last = Math.max(last, Math.floor(nowMinute / 60) + 1);
  }
  if (last - first < 4) last = Math.min(24, first + 4);
  if (last - first < 4) first = last - 4;

  const days: PlanDay[] = [];
  for (let i = 0; ; i++) {
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() + i);
    if (i >= minDays && d > lastDay) break;
    const key = localDayKey(d);
    const items = (byDay.get(key) ?? []).map((p) => ({ ...p, top: p.top - first * 60 }));
    days.push({ key, label: dayLabel(d, now), short: `${SHORT_DAYS[d.getDay()]} ${d.getDate()}`, items });
  }
  const inside = withNow && nowMinute >= first * 60 && nowMinute <= last * 60;
  return { firstHour: first, lastHour: last, days, todayKey: localDayKey(today), nowTop: inside ? nowMinute - first * 60 : null };
}

// What to change so that work that did not fit gets its time: the study
// time it lacks and the due time it must come before (from its due marker).
export function unfitAdvice(item: Unscheduled, blocks: StudyBlock[], now: Date): string {
  const marker = blocks.find((b) => b.kind === 'due' && b.assignment_id === item.id);
  const due = parseTime(marker?.start);
  const short = minutesText(item.minutes_short);
  if (!due) return `Add ${short} of study hours before it's due, or start sooner.`;
  if (due <= now) return `Its due time has passed; it still needs ${short}.`;
  return `Add ${short} of study hours before ${dayLabel(due, now)}, ${timeOfDay(due)}, when it's due, or start sooner.`;
}

// "Tomorrow · Tuesday, Oct 6 · 6:00 PM": a time a session can move to.
export function slotLabel(start: string, now: Date): string {
  const d = parseTime(start);
  return d ? `${dayLabel(d, now)} · ${timeOfDay(d)}` : start;
}

// The hours the page suggests before the student has chosen any.
export const SUGGESTED_HOURS: StudyWindow[] = [
  { days: ['mon', 'tue', 'wed', 'thu'], start: '18:00', end: '21:00' },
  { days: ['fri'], start: '15:00', end: '18:00' },
  { days: ['sat', 'sun'], start: '13:00', end: '17:00' },
];

// The study block in progress or next to come.
export function nextStudy(blocks: StudyBlock[], now: Date): StudyBlock | null {
  let best: { block: StudyBlock; at: number } | null = null;
  for (const block of blocks) {
    if (block.kind !== 'study') continue;
    const start = parseTime(block.start);
    const end = parseTime(block.end);
    if (!start || !end || end <= now) continue;
    if (!best || start.getTime() < best.at) best = { block, at: start.getTime() };
  }
  return best?.block ?? null;
}

// "45 min", "2 h", "1 h 30 min"
export function minutesText(total: number): string {
  const h = Math.floor(total / 60);
  const m = total % 60;
  if (!h) return `${m} min`;
  return m ? `${h} h ${m} min` : `${h} h`;
}

// "6 PM", "12 AM"
export function hourLabel(hour: number): string {
  const h = hour % 12 || 12;
  return `${h} ${hour % 24 < 12 ? 'AM' : 'PM'}`;
}
