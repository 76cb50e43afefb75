// What every task view shares: the date rules, the completed-last order, the
// palette and the colour patches, and the pure list changes the store makes.

import { daysFromCivil, parseDateKey, type DateParts } from './dateKey';
import { normalizeTimeText, parseTimeText } from './timeText';
import type { Task, TaskPatch } from './taskTypes';

/** The most bytes (UTF-8) the todo module takes for a task's title. */
export const TITLE_MAX_BYTES = 4096;

/** Whether the todo module would refuse the title for its length. */
export function isTitleTooLong(title: string): boolean {
  // A UTF-16 unit is three bytes at most: most titles need no counting.
  if (title.length * 3 <= TITLE_MAX_BYTES) return false;
  return new TextEncoder().encode(title).length > TITLE_MAX_BYTES;
}

export function hasRecurrence(task: Task): boolean {
  return task.recurrence !== undefined && task.recurrence !== null;
}

/** Is the task done on the date: per date for a repeating task, else its flag. */
export function isDoneOn(task: Task, date: string): boolean {
  if (hasRecurrence(task)) return Array.isArray(task.completedDates) && task.completedDates.includes(date);
  return task.completed === true;
}

/** A repeating task's dates, read once: its first day, its last (or none) and its pattern. */
export interface RepeatRule {
  start: DateParts;
  startNo: number;
  untilNo: number;
  pattern: string;
}

/**
 * The rule of a task with a recurrence, or null when it has none or its date
 * is no real day (such a task shows on its own date text alone). An `until`
 * that is no day sets no end.
 */
export function repeatRuleOf(task: Task): RepeatRule | null {
  const rec = task.recurrence;
  if (rec === undefined || rec === null) return null;
  const start = parseDateKey(task.date);
  if (!start) return null;
  const until = typeof rec.until === 'string' && rec.until !== '' ? parseDateKey(rec.until) : null;
  return {
    start,
    startNo: daysFromCivil(start.year, start.month, start.day),
    untilNo: until ? daysFromCivil(until.year, until.month, until.day) : Number.POSITIVE_INFINITY,
    pattern: rec.pattern,
  };
}

/** Does the rule give the day (its number and its parts); the task's own date aside. */
export function repeatsOn(rule: RepeatRule, dayNo: number, day: DateParts): boolean {
  if (dayNo < rule.startNo || dayNo > rule.untilNo) return false;
  switch (rule.pattern) {
    case 'daily':
      return true;
    case 'weekly':
      return (dayNo - rule.startNo) % 7 === 0;
    case 'monthly':
      return day.day === rule.start.day;
    case 'yearly':
      return day.month === rule.start.month && day.day === rule.start.day;
    default:
      return false;
  }
}

/**
 * Does the task show on the date. Unlike the todo module's rule, every task
 * with a recurrence repeats here, whatever its type, and only real calendar
 * dates count.
 */
export function occursOn(task: Task, date: string): boolean {
  if (task.date === date) return true;
  const rule = repeatRuleOf(task);
  if (!rule) return false;
  const day = parseDateKey(date);
  return day !== null && repeatsOn(rule, daysFromCivil(day.year, day.month, day.day), day);
}

export function tasksOn(tasks: readonly Task[], date: string): Task[] {
  return tasks.filter((t) => occursOn(t, date));
}

/** Open tasks first, then completed ones, each group in its former order (the task-level flag). */
export function sortCompletedLast(tasks: readonly Task[]): Task[] {
  return [...tasks.filter((t) => !t.completed), ...tasks.filter((t) => t.completed)];
}
export const sortByCompleted = sortCompletedLast;

/** True when the start time is a non-empty text. */
export function hasStartTime(task: Task): boolean {
  return typeof task.startTime === 'string' && task.startTime !== '';
}

/** Timed tasks by start time (text order of "HH:MM"), the others after them, stable. */
export function sortByStartTime(tasks: readonly Task[]): Task[] {
  return tasks
    .map((t, i) => ({ t, i }))
    .sort((a, b) => {
      const at = hasStartTime(a.t);
      const bt = hasStartTime(b.t);
      if (at && bt) {
        const x = a.t.startTime as string;
        const y = b.t.startTime as string;
        if (x !== y) return x < y ? -1 : 1;
        return a.i - b.i;
      }
      if (at !== bt) return at ? -1 : 1;
      return a.i - b.i;
    })
    .map((x) => x.t);
}

export interface PaletteColor {
  id: string;
  value: string;
}

export const taskPalette: readonly PaletteColor[] = [
  { id: 'red', value: '#FF3B30' },
  { id: 'orange', value: '#FF9500' },
  { id: 'yellow', value: '#FFCC00' },
  { id: 'green', value: '#34C759' },
  { id: 'blue', value: '#5B7FFF' },
  { id: 'purple', value: '#AF52DE' },
];

export interface TaskTemplate {
  id: string;
  label: string;
  icon: string;
  borderColor: string;
  bgColor?: string | null;
  textColor?: string | null;
}

export const taskTemplates: readonly TaskTemplate[] = [
  { id: 'urgent', label: 'urgent', icon: '🔥', borderColor: '#FF3B30', bgColor: 'rgba(255,59,48,0.10)', textColor: '#FF3B30' },
  { id: 'takeTime', label: 'takeTime', icon: '⏳', borderColor: '#AF52DE', bgColor: 'rgba(175,82,222,0.10)', textColor: '#AF52DE' },
  { id: 'routine', label: 'routine', icon: '🔄', borderColor: '#34C759', bgColor: 'rgba(52,199,89,0.10)', textColor: '#34C759' },
  { id: 'important', label: 'important', icon: '⭐', borderColor: '#5B7FFF', bgColor: 'rgba(91,127,255,0.10)', textColor: '#5B7FFF' },
  { id: 'optional', label: 'optional', icon: '💭', borderColor: '#8E8E93', bgColor: 'rgba(142,142,147,0.08)', textColor: '#8E8E93' },
];

export function paletteColorPatch(color: string | null): TaskPatch {
  return { color, textColor: null, bgColor: null, borderColor: null, templateId: null };
}

export function templateColorPatch(template: TaskTemplate): TaskPatch {
  return {
    templateId: template.id,
    textColor: template.textColor ?? null,
    bgColor: template.bgColor ?? null,
    borderColor: template.borderColor,
    color: template.borderColor,
  };
}

export function taskDisplayColor(task: Task): string | undefined {
  if (typeof task.borderColor === 'string' && task.borderColor !== '') return task.borderColor;
  if (typeof task.color === 'string' && task.color !== '') return task.color;
  return undefined;
}

/**
 * Older data may hold times with a one-digit hour ("9:05"). Every comparison
 * of times is a text comparison of "HH:MM", so they are brought to that form
 * when tasks are read; texts that are no time stay as they are.
 */
export function normalizeTaskTimes(task: Task): Task {
  let out = task;
  for (const key of ['startTime', 'endTime'] as const) {
    const v = task[key];
    if (typeof v === 'string' && v !== '' && parseTimeText(v) !== null) {
      const norm = normalizeTimeText(v);
      if (norm !== v) out = { ...out, [key]: norm };
    }
  }
  return out;
}

/** The page's mirror of the todo module's patch: null removes; a new title or description drops the seed key. */
export function mergeTaskPatch(task: Task, patch: TaskPatch): Task {
  const out: Record<string, unknown> = { ...task };
  for (const [k, v] of Object.entries(patch)) {
    if (v === null) delete out[k];
    else if (v !== undefined) out[k] = v;
  }
  if ('title' in patch || 'description' in patch) delete out.i18nKey;
  return out as unknown as Task;
}

export function isPerDateToggle(task: Task, date: string | undefined): date is string {
  return hasRecurrence(task) && typeof date === 'string' && date !== '';
}

export function toggledTask(task: Task, date?: string): Task {
  if (isPerDateToggle(task, date)) {
    const list = Array.isArray(task.completedDates) ? task.completedDates : [];
    const next = list.includes(date) ? list.filter((d) => d !== date) : [...list, date];
    return { ...task, completedDates: next };
  }
  return { ...task, completed: !task.completed };
}

/** Moves one of the tasks dated `date` from one position among them to another; they go last. */
export function reorderedTasks(tasks: readonly Task[], date: string, from: number, to: number): Task[] {
  const sub = tasks.filter((t) => t.date === date);
  const others = tasks.filter((t) => t.date !== date);
  if (from < 0 || from >= sub.length || to < 0 || to >= sub.length) return [...tasks];
  const [moved] = sub.splice(from, 1);
  sub.splice(to, 0, moved);
  return [...others, ...sub];
}
