// Pure helpers of the tasks view: the day list, its numbering, and which
// entries may be dragged or dropped onto.

import type { Task } from './taskTypes';
import { tasksOnDay } from './dayIndex';

export interface DayRow {
  task: Task;
  /** position in the day list before the completed-last order (for the "number" prefix) */
  number: number;
  /** position among the tasks dated this day (what the store's reorder expects); null for a repeat from another day */
  datedIndex: number | null;
}

export function dayRows(tasks: readonly Task[], date: string): DayRow[] {
  let dated = 0;
  const rows = tasksOnDay(tasks, date).map((task, i) => ({ task, number: i + 1, datedIndex: task.date === date ? dated++ : null }));
  // sortCompletedLast's order, kept on the rows
  return [...rows.filter((r) => !r.task.completed), ...rows.filter((r) => r.task.completed)];
}

/**
 * A repeating entry shown on a day other than its own date has no place
 * among that day's tasks, so it can neither be dragged nor be dropped onto.
 */
export function canReorder(row: DayRow): boolean {
  return row.datedIndex !== null;
}
