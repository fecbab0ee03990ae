// Runs with TZ=America/New_York (see the test script), so local days differ
// from UTC days and a daylight-saving change falls inside the cases.
import { describe, expect, it } from 'vitest';
import { dueText, groupByDay, localDayKey } from '../src/lib/days';

describe('groupByDay', () => {
  const now = new Date('2025-11-01T16:00:00Z'); // Sat Nov 1, noon in New York
  const cases = [
    {
      name: 'late evening UTC-next-day belongs to the local day',
      items: [{ id: 'a', due_at: '2025-11-02T03:59:00Z' }], // Sat 11:59 PM EDT
      want: [['2025-11-01', ['a']]],
    },
    {
      name: 'across the fall-back night each work lands on its own local day',
      items: [
        { id: 'sun', due_at: '2025-11-03T04:30:00Z' }, // Sun 11:30 PM EST
        { id: 'sat', due_at: '2025-11-02T03:30:00Z' }, // Sat 11:30 PM EDT
        { id: 'mon', due_at: '2025-11-03T05:30:00Z' }, // Mon 12:30 AM EST
      ],
      want: [
        ['2025-11-01', ['sat']],
        ['2025-11-02', ['sun']],
        ['2025-11-03', ['mon']],
      ],
    },
    {
      name: 'undated and unreadable dates go last, in server order',
      items: [
        { id: 'x', due_at: null },
        { id: 'b', due_at: '2025-11-01T20:00:00Z' },
        { id: 'y', due_at: 'not a date' },
      ],
      want: [
        ['2025-11-01', ['b']],
        ['', ['x', 'y']],
      ],
    },
    {
      name: 'same due time keeps server order',
      items: [
        { id: 'p', due_at: '2025-11-04T15:00:00Z' },
        { id: 'q', due_at: '2025-11-04T15:00:00Z' },
        { id: 'r', due_at: '2025-11-04T14:00:00Z' },
      ],
      want: [['2025-11-04', ['r', 'p', 'q']]],
    },
    { name: 'nothing gives no groups', items: [], want: [] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const got = groupByDay(c.items, now).map((g) => [g.key, g.items.map((i) => i.id)]);
      expect(got, c.name).toEqual(c.want);
    });
  }

  it('labels today, tomorrow and later days by the local calendar', () => {
    const groups = groupByDay(
      [
        { due_at: '2025-11-01T23:00:00Z' },
        { due_at: '2025-11-02T15:00:00Z' },
        { due_at: '2025-11-05T15:00:00Z' },
      ],
      now,
    );
    expect(groups.map((g) => g.label)).toEqual([
      'Today · Saturday, Nov 1',
      'Tomorrow · Sunday, Nov 2',
      'Wednesday, Nov 5',
    ]);
  });
});

describe('local time text', () => {
  const cases = [
    { name: 'evening', iso: '2025-09-06T01:05:00Z', want: 'Fri Sep 5, 9:05 PM' },
    { name: 'noon', iso: '2025-09-05T16:00:00Z', want: 'Fri Sep 5, 12:00 PM' },
    { name: 'midnight', iso: '2025-09-05T04:00:00Z', want: 'Fri Sep 5, 12:00 AM' },
    { name: 'absent', iso: null, want: 'no due date' },
  ];
  for (const c of cases) it(c.name, () => expect(dueText(c.iso), c.name).toBe(c.want));

  it('day key is local, not UTC', () => {
    expect(localDayKey(new Date('2025-09-06T01:05:00Z'))).toBe('2025-09-05');
  });
});
