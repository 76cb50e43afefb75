// The task record as the page holds it: the JSON object form that travels to
// and from the todo module.

export type RecurrencePattern = 'daily' | 'weekly' | 'monthly' | 'yearly';

export interface Recurrence {
  pattern: RecurrencePattern | string;
  until?: string | null;
}

export interface Task {
  id: string;
  title: string;
  completed: boolean;
  priority: string;
  date: string;
  completedDates?: string[] | null;
  description?: string | null;
  color?: string | null;
  i18nKey?: string | null;
  type?: string | null;
  startTime?: string | null;
  endTime?: string | null;
  recurrence?: Recurrence | null;
  textColor?: string | null;
  bgColor?: string | null;
  borderColor?: string | null;
  templateId?: string | null;
  alarm?: boolean | null;
}

/** A change of some fields; null removes a field. */
export type TaskPatch = { [K in keyof Task]?: Task[K] | null };
