// Runs with TZ=America/New_York: the plan's days are local days, and
// daylight time ends on Sunday 1 November 2026.
import { describe, expect, it } from 'vitest';
import { minutesText, nextStudy, planGrid, unfitAdvice } from '../src/lib/plan';
import type { StudyBlock } from '../src/lib/types';

const block = (id: string, start: string, end: string, kind: 'study' | 'due' = 'study'): StudyBlock => ({
  id,
  assignment_id: `demo:${id}`,
  title: id,
  course_name: 'Biology',
  start,
  end,
  minutes: kind === 'study' ? 45 : 0,
  note: '',
  kind,
});

describe('planGrid', () => {
  const now = new Date('2026-10-30T16:00:00Z'); // Fri Oct 30, noon in New York
  it('puts each block on its local day and hour, across the change of offset', () => {
    const grid = planGrid(
      [
        block('fri', '2026-10-30T18:00:00-04:00', '2026-10-30T18:45:00-04:00'),
        block('mon', '2026-11-02T18:00:00-05:00', '2026-11-02T19:30:00-05:00'),
        block('due', '2026-11-02T23:59:00-05:00', '2026-11-03T00:14:00-05:00', 'due'),
      ],
      now,
    );
    expect(grid.days.length).toBe(7);
    expect(grid.days[0].key).toBe('2026-10-30');
    const mon = grid.days.find((d) => d.key === '2026-11-02');
    expect(mon?.short).toBe('Mon 2');
    expect(mon?.items.map((p) => p.block.id)).toEqual(['mon', 'due']);
    expect(grid.firstHour).toBe(18);
    expect(grid.lastHour).toBe(24);
    expect(mon?.items[0].top).toBe(0);
    expect(mon?.items[0].length).toBe(90);
    expect(mon?.items[1].length).toBe(1); // a marker past midnight stops at the day's end
  });

  it('reaches the last block beyond a week and leaves older days out', () => {
    const grid = planGrid(
      [
        block('old', '2026-10-29T18:00:00-04:00', '2026-10-29T18:45:00-04:00'),
        block('far', '2026-11-12T13:00:00-05:00', '2026-11-12T13:45:00-05:00'),
      ],
      now,
    );
    expect(grid.days[grid.days.length - 1].key).toBe('2026-11-12');
    expect(grid.days.flatMap((d) => d.items).map((p) => p.block.id)).toEqual(['far']);
    expect(grid.lastHour - grid.firstHour).toBe(4);
  });
});

describe('the now-line', () => {
  const evening = [block('fri', '2026-10-30T18:00:00-04:00', '2026-10-30T19:30:00-04:00')];
  it.each([
    // name, now, first hour, last hour, line (minutes below the first hour)
    ['noon stretches the hours up to itself', '2026-10-30T16:00:00Z', 12, 20, 0],
    ['inside the blocks it stays put', '2026-10-30T22:45:00Z', 18, 22, 45],
    ['late at night the hours reach down to it', '2026-10-31T02:30:00Z', 18, 23, 270],
  ])('%s', (_name, at, first, last, line) => {
    const grid = planGrid(evening, new Date(at), 7, true);
    expect([grid.firstHour, grid.lastHour, grid.nowTop]).toEqual([first, last, line]);
    expect(grid.todayKey).toBe('2026-10-30');
  });
  it('is left out unless asked for', () => {
    const grid = planGrid(evening, new Date('2026-10-30T22:45:00Z'));
    expect(grid.nowTop).toBeNull();
  });
});

describe('unfitAdvice', () => {
  const now = new Date('2026-10-30T16:00:00Z'); // Friday noon in New York
  const blocks = [block('a1', '2026-11-02T23:59:00-05:00', '2026-11-03T00:14:00-05:00', 'due')];
  it.each([
    ['names the time to add and the due time', 'demo:a1', 90, 'Add 1 h 30 min of study hours before Monday, Nov 2, 11:59 PM, when it\'s due, or start sooner.'],
    ['without its due marker, the time alone', 'demo:gone', 45, 'Add 45 min of study hours before it\'s due, or start sooner.'],
  ])('%s', (_name, id, short, want) => {
    expect(unfitAdvice({ id, title: 'x', minutes_short: short }, blocks, now)).toBe(want);
  });
  it('says when the due time has passed', () => {
    expect(unfitAdvice({ id: 'demo:a1', title: 'x', minutes_short: 30 }, blocks, new Date('2026-11-04T12:00:00Z'))).toBe(
      'Its due time has passed; it still needs 30 min.',
    );
  });
});

describe('nextStudy', () => {
  const blocks = [
    block('due', '2026-10-30T17:00:00-04:00', '2026-10-30T17:15:00-04:00', 'due'),
    block('later', '2026-11-02T18:00:00-05:00', '2026-11-02T18:45:00-05:00'),
    block('now', '2026-10-30T11:30:00-04:00', '2026-10-30T12:15:00-04:00'),
    block('past', '2026-10-30T09:00:00-04:00', '2026-10-30T09:45:00-04:00'),
  ];
  it('is the block under way, else the next one to start', () => {
    expect(nextStudy(blocks, new Date('2026-10-30T16:00:00Z'))?.id).toBe('now');
    expect(nextStudy(blocks, new Date('2026-10-30T16:20:00Z'))?.id).toBe('later');
    expect(nextStudy(blocks, new Date('2026-11-03T00:00:00Z'))).toBeNull();
  });
});

describe('minutesText', () => {
  it.each([
    [45, '45 min'],
    [60, '1 h'],
    [90, '1 h 30 min'],
    [120, '2 h'],
  ])('%i minutes', (m, want) => expect(minutesText(m)).toBe(want));
});
