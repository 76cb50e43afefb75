// Pure helpers of the tasks view: the day list, its numbering, and which
// entries may be dragged or dropped onto.

import type { Task } from './taskTypes';
import { sortCompletedLast, tasksOn } from './taskRules';

export interface DayRow {
  task: Task;
  /** position in the day list before the completed-last order (for the "number" prefix) */
  number: number;
  /** position among the tasks dated this day (what the store's reorder expects); null for a repeat from another day */
  datedIndex: number | null;
}

export function dayRows(tasks: readonly Task[], date: string): DayRow[] {
  const list = tasksOn(tasks, date);
  const dated = list.filter((t) => t.date === date);
  const rows = list.map((task, i) => ({ task, number: i + 1, datedIndex: task.date === date ? dated.indexOf(task) : null }));
  const order = sortCompletedLast(list);
  return order.map((t) => rows.find((r) => r.task === t)!);
}

/**
 * A repeating entry shown on a day other than its own date has no place
 * among that day's tasks, so it can neither be dragged nor be dropped onto.
 */
export function canReorder(row: DayRow): boolean {
  return row.datedIndex !== null;
}
