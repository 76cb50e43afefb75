import { describe, expect, it } from 'vitest';
import { monthCells } from '../calendar/monthGrid';
import { addDaysToKey, daysBetween } from './dateKey';
import { tasksOnDay, tasksOnDays } from './dayIndex';
import { dayRows } from './dayList';
import { occursOn } from './taskRules';
import type { Task } from './taskTypes';
import table from '../../../tests/fixtures/recurrence.json';

const fixture = table as unknown as { cases: { task: Task; date: string }[] };

const t = (id: string, date: string, extra: Partial<Task> = {}): Task => ({ id, title: id, completed: false, priority: 'medium', date, ...extra });
const rep = (id: string, pattern: string, date: string, until?: string | null) => t(id, date, { recurrence: { pattern, until } });

// Repeats across month and year ends, leap days, the daylight-saving changes
// of 2024 (10 March and 3 November in America, 31 March and 27 October in
// Europe) and dates that are no days, between plain tasks, so each day's
// list interleaves the two kinds.
const tasks: Task[] = [
  t('plain-feb29', '2024-02-29'),
  rep('daily-leap', 'daily', '2024-02-27', '2024-03-02'),
  t('plain-mar01', '2024-03-01', { completed: true }),
  rep('weekly-year-end', 'weekly', '2023-12-28'),
  rep('weekly-until-before-start', 'weekly', '2024-03-05', '2024-03-01'),
  rep('monthly-31st', 'monthly', '2024-01-31'),
  rep('monthly-29-feb', 'monthly', '2024-02-29'),
  rep('monthly-30th-until', 'monthly', '2023-11-30', '2024-05-30'),
  rep('yearly-29-feb', 'yearly', '2020-02-29'),
  rep('yearly-new-years-eve', 'yearly', '2023-12-31', '2026-01-01'),
  rep('daily-us-dst', 'daily', '2024-03-09', '2024-03-12'),
  rep('weekly-eu-dst', 'weekly', '2024-10-20', 'not a date'),
  rep('daily-empty-until', 'daily', '2024-10-30', ''),
  rep('daily-null-until', 'daily', '2024-11-02', null),
  rep('fortnightly', 'fortnightly', '2024-03-01'),
  rep('no-day-start', 'daily', '2023-02-29'),
  t('plain-mar10', '2024-03-10'),
  t('plain-no-day', 'someday'),
  ...fixture.cases.map((c, i) => ({ ...c.task, id: `fixture-${i}` })),
];

const days = (from: string, to: string) => Array.from({ length: daysBetween(to, from) + 1 }, (_, i) => addDaysToKey(from, i));
const screens: [string, string[]][] = [
  ...(
    [
      [2024, 1],
      [2023, 1],
      [2024, 2],
      [2024, 9],
      [2024, 10],
      [2024, 11],
      [2025, 0],
    ] as const
  ).flatMap(([y, m]) => [0, 1].map((ws): [string, string[]] => [`${y}-${m + 1} from weekday ${ws}`, monthCells(y, m, ws).map((c) => c.key)])),
  ['one day', ['2024-03-10']],
  ['every day of five years', days('2019-12-25', '2025-01-05')],
  ['the shared table’s dates, texts that are no days and repeats among them', [...fixture.cases.map((c) => c.date), 'soon', '2024-02-30', '2024-03-01']],
];

const ids = (list: readonly Task[]) => list.map((x) => x.id);
const byRule = (list: readonly Task[], keys: readonly string[]) => keys.map((key) => ids(list.filter((x) => occursOn(x, key))));

describe('tasks by day', () => {
  it.each(screens)('%s: each key gets what occursOn gives it, in list order', (_name, keys) => {
    const got = tasksOnDays(tasks, keys).map(ids);
    expect(got).toEqual(byRule(tasks, keys));
    expect(tasksOnDay(tasks, keys[0]).map((x) => x.id)).toEqual(got[0]);
  });

  it('follows each new list and each new set of days, also coming back to the ones asked before', () => {
    const march = monthCells(2024, 2, 0).map((c) => c.key);
    const feb = monthCells(2024, 1, 0).map((c) => c.key);
    expect(tasksOnDays(tasks, march).map(ids)).toEqual(byRule(tasks, march));
    expect(tasksOnDays(tasks, feb).map(ids)).toEqual(byRule(tasks, feb));
    expect(tasksOnDays(tasks, march).map(ids)).toEqual(byRule(tasks, march));
    // A list made from the last one: a task moved to the end, one gone, one redated, one new.
    const changed = [...tasks.slice(2).filter((x) => x.id !== 'monthly-31st'), tasks[0], { ...tasks[1], date: '2024-03-03' }, rep('new', 'weekly', '2024-02-26')];
    expect(tasksOnDays(changed, march).map(ids)).toEqual(byRule(changed, march));
    expect(tasksOnDays(tasks, march).map(ids)).toEqual(byRule(tasks, march));
  });

  it('numbers a day’s rows in list order, counts places among the tasks dated that day, and puts completed ones last', () => {
    const list = [
      t('done-first', '2024-03-01', { completed: true }),
      rep('from-before', 'daily', '2024-02-01'),
      t('open', '2024-03-01'),
      rep('own-date', 'weekly', '2024-03-01', undefined),
      t('elsewhere', '2024-03-02'),
    ];
    expect(dayRows(list, '2024-03-01').map((r) => [r.task.id, r.number, r.datedIndex])).toEqual([
      ['from-before', 2, null],
      ['open', 3, 1],
      ['own-date', 4, 2],
      ['done-first', 1, 0],
    ]);
  });
});
