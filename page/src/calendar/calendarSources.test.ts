import { beforeEach, describe, expect, it } from 'vitest';
import { taskStore } from '../tasks/taskStore';
import { addDaysToKey } from '../tasks/dateKey';
import { occursOn } from '../tasks/taskRules';
import type { Task } from '../tasks/taskTypes';
import { collectEntriesFrom, entriesByDate, listCalendarSources, registerCalendarSource, registerTaskSources, taskSourceId, unregisterAllCalendarSources } from './calendarSources';

const t = (id: string, extra: Partial<Task> = {}): Task => ({ id, title: id, completed: false, priority: 'medium', date: '2025-03-07', ...extra });
const keys = ['2025-03-06', '2025-03-07', '2025-03-08'];

beforeEach(() => {
  unregisterAllCalendarSources();
  registerTaskSources();
});

describe('calendar sources', () => {
  it('sorts a day: timed by start time, then untimed repeats, then untimed to-dos, each stable', () => {
    taskStore.setState({
      tasks: [
        t('todo1'),
        t('rep-untimed', { date: '2025-03-01', recurrence: { pattern: 'daily' } }),
        t('sched-10', { startTime: '10:00' }),
        t('rep-09', { date: '2025-03-01', startTime: '09:00', recurrence: { pattern: 'daily', until: '2025-03-07' } }),
        t('sched-09', { startTime: '09:00' }),
        t('empty-time', { startTime: '' }),
        t('elsewhere', { date: '2025-04-01' }),
      ],
    });
    const map = entriesByDate(keys, []);
    // equal start times keep collection order: the schedule source before the recurring one
    expect(map.get('2025-03-07')!.map((e) => e.id.split('@')[0])).toEqual([
      'sched-09',
      'rep-09',
      'sched-10',
      'rep-untimed',
      'todo1',
      'empty-time',
    ]);
    expect(map.get('2025-03-08')!.map((e) => e.id)).toEqual(['rep-untimed@2025-03-08']); // until passed
    expect(taskSourceId(t('x', { startTime: '', recurrence: null }))).toBe('corvane.todo.todo');
  });

  it('hiding a source removes its entries, timed ones too, but keeps source positions', () => {
    taskStore.setState({ tasks: [t('rep', { startTime: '08:00', recurrence: { pattern: 'weekly' } }), t('a')] });
    expect(entriesByDate(keys, ['corvane.todo.recurring']).get('2025-03-07')!.map((e) => e.id)).toEqual(['a@2025-03-07']);
  });

  it('registering again replaces; equal orders sort by id; no source gives empty days', () => {
    registerCalendarSource({ id: 'b.extra', labelKey: 'x', order: 20, collect: () => [] });
    registerCalendarSource({ id: 'corvane.todo.todo', labelKey: 'y', order: 30, collect: () => [] });
    expect(listCalendarSources().map((s) => `${s.id}:${s.labelKey}`)).toEqual([
      'corvane.todo.schedule:calendar.source_schedule',
      'b.extra:x',
      'corvane.todo.recurring:calendar.source_recurring',
      'corvane.todo.todo:y',
    ]);
    unregisterAllCalendarSources();
    expect([...entriesByDate(keys, []).values()]).toEqual([[], [], []]);
  });

  it('a repeating task lands on exactly the days occursOn gives it', () => {
    const repeats: Task[] = [
      ['daily', '2024-02-20', undefined],
      ['daily', '2024-02-20', '2024-03-02'],
      ['daily', '2024-02-20', 'not a date'],
      ['daily', '2024-02-20', ''],
      ['weekly', '2024-02-13', null],
      ['weekly', '2024-03-05', '2024-03-19'],
      ['monthly', '2024-01-31', undefined],
      ['monthly', '2024-01-29', undefined],
      ['yearly', '2020-02-29', undefined],
      ['yearly', '2023-03-01', '2024-03-01'],
      ['fortnightly', '2024-02-01', undefined],
      ['daily', '2024-02-30', undefined],
      ['daily', '2024-03-10', undefined],
    ].map(([pattern, date, until], i) => t(`r${i}`, { date: date!, recurrence: { pattern: pattern!, until } }));
    // A leap-year screen around the end of February, and keys that are no days.
    const screen = [...Array.from({ length: 42 }, (_, i) => addDaysToKey('2024-02-18', i)), '2024-02-30', 'soon', '2024-02-30'];
    const got = collectEntriesFrom(repeats, screen, () => true).map((e) => e.id);
    // day by day, each day's in list order
    const want = screen.flatMap((key) => repeats.filter((task) => occursOn(task, key)).map((task) => `${task.id}@${key}`));
    expect(got).toEqual(want);
    expect(got.length).toBeGreaterThan(100);
  });
});
