// Calendar sources: named producers of dated entries drawn from the task
// store, and the merge that gives each shown day its ordered entries.

import type { Task } from '../tasks/taskTypes';
import { hasRecurrence, isDoneOn, occursOn, taskDisplayColor } from '../tasks/taskRules';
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

export function registerCalendarSource(source: CalendarSource): void {
  registry.set(source.id, source);
}

export function unregisterAllCalendarSources(): void {
  registry.clear();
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

export function collectEntriesFrom(tasks: readonly Task[], dateKeys: string[], keep: (t: Task) => boolean): CalendarEntry[] {
  const keys = new Set(dateKeys);
  const out: CalendarEntry[] = [];
  for (const task of tasks) {
    if (!keep(task)) continue;
    if (!hasRecurrence(task)) {
      if (keys.has(task.date)) out.push(taskEntry(task, task.date));
      continue;
    }
    for (const key of dateKeys) if (occursOn(task, key)) out.push(taskEntry(task, key));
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
  for (const [k, list] of map) {
    const indexed = list.map((e, i) => ({ e, i }));
    indexed.sort((a, b) => {
      const at = hasTime(a.e);
      const bt = hasTime(b.e);
      let c: number;
      if (at && bt) c = a.e.startTime! < b.e.startTime! ? -1 : a.e.startTime! > b.e.startTime! ? 1 : 0;
      else if (at !== bt) c = at ? -1 : 1;
      else c = pos(a.e) - pos(b.e);
      return c || a.i - b.i;
    });
    map.set(
      k,
      indexed.map((x) => x.e),
    );
  }
  return map;
}
