// Calendar sources: named producers of dated entries drawn from the task
// store, and the merge that gives each shown day its ordered entries.

import { tasksOnDays } from '../tasks/dayIndex';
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

/** The entries of the tasks `keep` takes on each of the days, day by day, each day's in list order. */
export function collectEntriesFrom(tasks: readonly Task[], dateKeys: readonly string[], keep: (t: Task) => boolean): CalendarEntry[] {
  const days = tasksOnDays(tasks, dateKeys);
  const out: CalendarEntry[] = [];
  for (let k = 0; k < dateKeys.length; k++) for (const task of days[k]) if (keep(task)) out.push(taskEntry(task, dateKeys[k]));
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
