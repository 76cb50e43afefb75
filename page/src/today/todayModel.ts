// What the today view derives from the clock and the task store.

import type { Task } from '../tasks/taskTypes';
import { hasStartTime, sortByStartTime, sortCompletedLast, tasksOn } from '../tasks/taskRules';

export type GreetingPart = 'still_up' | 'morning' | 'afternoon' | 'evening' | 'night';

export function greetingPart(hour: number): GreetingPart {
  if (hour < 5) return 'still_up';
  if (hour < 12) return 'morning';
  if (hour < 17) return 'afternoon';
  if (hour < 22) return 'evening';
  return 'night';
}

export const GREETING_EN: Record<GreetingPart, string> = {
  still_up: 'Still up',
  morning: 'Good morning',
  afternoon: 'Good afternoon',
  evening: 'Good evening',
  night: 'Good night',
};

export interface TodayModel {
  timed: Task[];
  untimed: Task[];
  open: Task[];
  next: Task | null;
}

export function todayModel(tasks: readonly Task[], today: string, nowText: string): TodayModel {
  const items = tasksOn(tasks, today);
  const timed = sortByStartTime(items.filter(hasStartTime));
  const untimed = sortCompletedLast(items.filter((t) => !hasStartTime(t)));
  const open = untimed.filter((t) => !t.completed);
  const next = timed.find((t) => (t.startTime as string) >= nowText) ?? timed[0] ?? null;
  return { timed, untimed, open, next };
}
