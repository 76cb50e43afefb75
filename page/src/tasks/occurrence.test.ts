import { describe, expect, it } from 'vitest';
import { addDaysToKey, dateKeyToLocalDate, daysBetween, parseDateKey, weekdayOfKey } from './dateKey';
import { occursOn } from './taskRules';
import type { Task } from './taskTypes';
// The table the todo module's tests read too: the two rules may differ on
// purpose, but never drift apart unnoticed.
import table from '../../../tests/fixtures/recurrence.json';

const fixture = table as unknown as { cases: { why: string; task: Task; date: string; page: boolean }[] };

describe('occursOn against the shared recurrence table', () => {
  it.each(fixture.cases.map((c) => [c.why, c] as const))('%s', (_why, c) => {
    expect(occursOn(c.task, c.date)).toBe(c.page);
  });
});

describe('date keys', () => {
  it.each([
    ['2024-02-29', { year: 2024, month: 2, day: 29 }],
    ['2023-02-29', null],
    ['2024-13-01', null],
    ['2024-04-00', null],
    ['2024-1-05', null],
    [' 2024-01-05', null],
    ['2024-01-05T00:00', null],
    ['', null],
  ])('parseDateKey(%j)', (text, want) => expect(parseDateKey(text)).toEqual(want));

  it('adds days by the calendar across month, year and leap days', () => {
    expect(addDaysToKey('2024-02-28', 1)).toBe('2024-02-29');
    expect(addDaysToKey('2024-03-01', -1)).toBe('2024-02-29');
    expect(addDaysToKey('2024-12-31', 1)).toBe('2025-01-01');
    expect(daysBetween('2024-03-01', '2024-02-01')).toBe(29);
    expect(weekdayOfKey('2024-01-07')).toBe(0);
    expect(Number.isNaN(daysBetween('2024-03-01', 'x'))).toBe(true);
  });

  it('a daylight-saving day shifts nothing: stepping 400 days one by one matches the local calendar', () => {
    // Whatever the machine's zone, the key of local midnight must follow the
    // calendar; dividing local milliseconds by a day would not.
    let key = '2024-01-01';
    for (let i = 0; i < 400; i++) {
      const next = addDaysToKey(key, 1);
      const local = dateKeyToLocalDate(key);
      local.setDate(local.getDate() + 1);
      const want = `${local.getFullYear()}-${String(local.getMonth() + 1).padStart(2, '0')}-${String(local.getDate()).padStart(2, '0')}`;
      expect(next).toBe(want);
      key = next;
    }
  });
});
