// Which tasks fall on which day, read once per task list: the tasks without
// a recurrence by their date, and the repeating ones with their rule already
// read. A month of the calendar asked every task about every one of its days,
// and the day lists went through the whole list again for each day shown; at
// ten thousand tasks that was most of what opening either tab cost, and
// the engine runs such long loops slowest the first time, on the first visit.

import { civilFromDays, daysFromCivil, daysInMonth, parseDateKey } from './dateKey';
import { repeatRuleOf, type RepeatRule } from './taskRules';
import type { Task } from './taskTypes';

interface Repeating {
  /** The task's place in the list. */
  at: number;
  task: Task;
  rule: RepeatRule | null;
}

interface DayIndex {
  /** The places in the list of the tasks without a recurrence, by their date. */
  once: Map<unknown, number[]>;
  /** The tasks with a recurrence, in list order. */
  repeating: Repeating[];
  /** The days last asked for, kept for the next asker of the same days. */
  last: { keys: string; days: Task[][] } | null;
}

// A list is never changed in place (every change makes a new one), so an
// index holds as long as its list; a list no longer held takes its index along.
const indexes = new WeakMap<readonly Task[], DayIndex>();

function indexOf(tasks: readonly Task[]): DayIndex {
  let index = indexes.get(tasks);
  if (index) return index;
  const once = new Map<unknown, number[]>();
  const repeating: Repeating[] = [];
  for (let at = 0; at < tasks.length; at++) {
    const task = tasks[at];
    if (task.recurrence !== undefined && task.recurrence !== null) {
      repeating.push({ at, task, rule: repeatRuleOf(task) });
      continue;
    }
    const list = once.get(task.date);
    if (list) list.push(at);
    else once.set(task.date, [at]);
  }
  index = { once, repeating, last: null };
  indexes.set(tasks, index);
  return index;
}

/**
 * Appends to `out` the day numbers from `lo` to `hi` (both included) that the
 * rule gives, in order: what `repeatsOn` holds for, worked out from the
 * pattern instead of asked day by day.
 */
export function repeatDaysIn(rule: RepeatRule, lo: number, hi: number, out: number[]): void {
  const from = Math.max(lo, rule.startNo);
  const to = Math.min(hi, rule.untilNo);
  if (!(from <= to)) return;
  switch (rule.pattern) {
    case 'daily':
      for (let d = from; d <= to; d++) out.push(d);
      return;
    case 'weekly':
      for (let d = from + ((((rule.startNo - from) % 7) + 7) % 7); d <= to; d += 7) out.push(d);
      return;
    case 'monthly':
    case 'yearly': {
      // The start's day of the month in every month of the span that has it
      // (a 31st skips the shorter months, a 29 February the common years).
      const first = civilFromDays(from);
      const last = civilFromDays(to);
      const yearly = rule.pattern === 'yearly';
      for (let y = first.year, m = first.month; y < last.year || (y === last.year && m <= last.month); m === 12 ? ((y += 1), (m = 1)) : (m += 1)) {
        if (yearly && m !== rule.start.month) continue;
        if (rule.start.day > daysInMonth(y, m)) continue;
        const d = daysFromCivil(y, m, rule.start.day);
        if (d >= from && d <= to) out.push(d);
      }
      return;
    }
    default:
      return;
  }
}

/** The places of `a` and `b` (each in order) in one ordered list. */
function merged(a: readonly number[], b: readonly number[]): number[] {
  if (a.length === 0) return b as number[];
  if (b.length === 0) return a as number[];
  const out: number[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) out.push(a[i] < b[j] ? a[i++] : b[j++]);
  while (i < a.length) out.push(a[i++]);
  while (j < b.length) out.push(b[j++]);
  return out;
}

function daysOf(tasks: readonly Task[], index: DayIndex, keys: readonly string[]): Task[][] {
  // Where each key stands: by its text (a task's own date) and by its day number.
  const byText = new Map<string, number[]>();
  const byDay = new Map<number, number[]>();
  let lo = Number.POSITIVE_INFINITY;
  let hi = Number.NEGATIVE_INFINITY;
  for (let k = 0; k < keys.length; k++) {
    const key = keys[k];
    const same = byText.get(key);
    if (same) {
      same.push(k);
      continue;
    }
    const slots = [k];
    byText.set(key, slots);
    const p = parseDateKey(key);
    if (!p) continue;
    const n = daysFromCivil(p.year, p.month, p.day);
    byDay.set(n, slots);
    if (n < lo) lo = n;
    if (n > hi) hi = n;
  }
  // The repeating tasks' places for each key, each task once a key.
  const repeats: number[][] = keys.map(() => []);
  const add = (slots: readonly number[] | undefined, at: number) => {
    if (!slots) return;
    for (const k of slots) {
      const list = repeats[k];
      if (list[list.length - 1] !== at) list.push(at);
    }
  };
  const days: number[] = [];
  for (const { at, task, rule } of index.repeating) {
    add(byText.get(task.date), at);
    if (!rule) continue;
    days.length = 0;
    repeatDaysIn(rule, lo, hi, days);
    for (const d of days) add(byDay.get(d), at);
  }
  return keys.map((key, k) => merged(index.once.get(key) ?? [], repeats[k]).map((at) => tasks[at]));
}

/**
 * For each key, the tasks that occur on it (`occursOn`), in list order: what
 * `tasksOn` gives each key, from the list's index.
 */
export function tasksOnDays(tasks: readonly Task[], keys: readonly string[]): Task[][] {
  const index = indexOf(tasks);
  const asked = keys.join('\n');
  if (index.last?.keys === asked) return index.last.days;
  const days = daysOf(tasks, index, keys);
  index.last = { keys: asked, days };
  return days;
}

/** `tasksOn` of one day, from the list's index. */
export function tasksOnDay(tasks: readonly Task[], date: string): Task[] {
  return tasksOnDays(tasks, [date])[0];
}
