// Calendar sources: named producers of dated entries drawn from the task
// store, and the merge that gives each shown day its ordered entries.

import { daysFromCivil, parseDateKey, type DateParts } from '../tasks/dateKey';
import type { Task } from '../tasks/taskTypes';
import { hasRecurrence, isDoneOn, taskDisplayColor } from '../tasks/taskRules';
import { taskStore } from '../tasks/taskStore';

export interface CalendarEntry {
  id: string;
  sourceId: string;
  date: string;
  title: string;
  startTime: string | null;
  endTime: string | null;
  completed: boolean;
  accent: string | null;
  raw: Task;
}

export interface CalendarSource {
  id: string;
  labelKey: string;
  order: number;
  collect: (dateKeys: string[]) => CalendarEntry[];
}

export const SCHEDULE_SOURCE = 'corvane.todo.schedule';
export const RECURRING_SOURCE = 'corvane.todo.recurring';
export const TODO_SOURCE = 'corvane.todo.todo';

const registry = new Map<string, CalendarSource>();
// Counts changes of the registry, so a kept entry map can tell it was drawn from other sources.
let registryChanges = 0;

export function registerCalendarSource(source: CalendarSource): void {
  registry.set(source.id, source);
  registryChanges += 1;
}

export function unregisterAllCalendarSources(): void {
  registry.clear();
  registryChanges += 1;
}

export function calendarSourcesVersion(): number {
  return registryChanges;
}

export function listCalendarSources(): CalendarSource[] {
  return [...registry.values()].sort((a, b) => a.order - b.order || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export function taskSourceId(task: Task): string {
  if (hasRecurrence(task)) return RECURRING_SOURCE;
  if (typeof task.startTime === 'string' && task.startTime !== '') return SCHEDULE_SOURCE;
  return TODO_SOURCE;
}

export function taskEntry(task: Task, date: string): CalendarEntry {
  return {
    id: `${task.id}@${date}`,
    sourceId: taskSourceId(task),
    date,
    title: task.title,
    startTime: task.startTime ?? null,
    endTime: task.endTime ?? null,
    completed: isDoneOn(task, date),
    accent: taskDisplayColor(task) ?? null,
    raw: task,
  };
}

interface ScreenDay {
  key: string;
  parts: DateParts | null;
  dayNo: number;
}

// The keys of one screen read once: a screen is tried against every repeating
// task, and reading the keys again for each of them was most of the month's cost.
function screenDays(dateKeys: readonly string[]): ScreenDay[] {
  return dateKeys.map((key) => {
    const parts = parseDateKey(key);
    return { key, parts, dayNo: parts ? daysFromCivil(parts.year, parts.month, parts.day) : NaN };
  });
}

/**
 * `occursOn` of one repeating task, with the task's own dates read once, for
 * the days of a screen; it answers as `occursOn` does for every key.
 */
function repeatsOn(task: Task): (day: ScreenDay) => boolean {
  const rec = task.recurrence;
  const start = parseDateKey(task.date);
  if (rec === undefined || rec === null || !start) return (day) => task.date === day.key;
  const startNo = daysFromCivil(start.year, start.month, start.day);
  const until = typeof rec.until === 'string' && rec.until !== '' ? parseDateKey(rec.until) : null;
  const untilNo = until ? daysFromCivil(until.year, until.month, until.day) : Number.POSITIVE_INFINITY;
  const pattern = rec.pattern;
  return (day) => {
    if (task.date === day.key) return true;
    const p = day.parts;
    if (!p || day.dayNo < startNo || day.dayNo > untilNo) return false;
    switch (pattern) {
      case 'daily':
        return true;
      case 'weekly':
        return (day.dayNo - startNo) % 7 === 0;
      case 'monthly':
        return p.day === start.day;
      case 'yearly':
        return p.month === start.month && p.day === start.day;
      default:
        return false;
    }
  };
}

export function collectEntriesFrom(tasks: readonly Task[], dateKeys: string[], keep: (t: Task) => boolean): CalendarEntry[] {
  const keys = new Set(dateKeys);
  let days: ScreenDay[] | null = null;
  const out: CalendarEntry[] = [];
  for (const task of tasks) {
    if (!keep(task)) continue;
    if (!hasRecurrence(task)) {
      if (keys.has(task.date)) out.push(taskEntry(task, task.date));
      continue;
    }
    days ??= screenDays(dateKeys);
    const occurs = repeatsOn(task);
    for (const day of days) if (occurs(day)) out.push(taskEntry(task, day.key));
  }
  return out;
}

export function collectTaskEntries(dateKeys: string[], keep: (t: Task) => boolean): CalendarEntry[] {
  return collectEntriesFrom(taskStore.getState().tasks, dateKeys, keep);
}

const TASK_SOURCES: [string, string, number][] = [
  [SCHEDULE_SOURCE, 'calendar.source_schedule', 10],
  [RECURRING_SOURCE, 'calendar.source_recurring', 20],
  [TODO_SOURCE, 'calendar.source_todo', 30],
];

export function registerTaskSources(): void {
  for (const [id, labelKey, order] of TASK_SOURCES) {
    registerCalendarSource({ id, labelKey, order, collect: (keys) => collectTaskEntries(keys, (t) => taskSourceId(t) === id) });
  }
}
/** The name the dashboard's boot uses for the same registration. */
export const registerCalendarSources = registerTaskSources;

const hasTime = (e: CalendarEntry) => typeof e.startTime === 'string' && e.startTime !== '';

export function entriesByDate(dateKeys: string[], hiddenSourceIds: readonly string[]): Map<string, CalendarEntry[]> {
  const map = new Map<string, CalendarEntry[]>();
  for (const k of dateKeys) map.set(k, []);
  const sources = listCalendarSources();
  const position = new Map<string, number>();
  sources.forEach((s, i) => position.set(s.id, i));
  const hidden = new Set(hiddenSourceIds);
  for (const s of sources) {
    if (hidden.has(s.id)) continue;
    for (const e of s.collect(dateKeys)) map.get(e.date)?.push(e);
  }
  const pos = (e: CalendarEntry) => position.get(e.sourceId) ?? 0;
  // Timed entries first, by start time; then the others by their source's
  // place. Equals keep the order they came in (the sort is stable), and the
  // untimed ones mostly come in their sources' order already, so a month of
  // thousands of entries is sorted in little more than one pass a day.
  for (const [k, list] of map) {
    const timed: CalendarEntry[] = [];
    const untimed: CalendarEntry[] = [];
    for (const e of list) (hasTime(e) ? timed : untimed).push(e);
    timed.sort((a, b) => (a.startTime! < b.startTime! ? -1 : a.startTime! > b.startTime! ? 1 : 0));
    untimed.sort((a, b) => pos(a) - pos(b));
    map.set(k, timed.length === 0 ? untimed : untimed.length === 0 ? timed : timed.concat(untimed));
  }
  return map;
}
