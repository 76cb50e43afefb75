// The month calendar's entry map for one 42-day screen, over 1,000 and
// 10,000 tasks of which a tenth repeat. Run with `npx vitest bench --run`.
import { bench, describe } from 'vitest';
import { keyFromDayNumber, dayNumber } from '../tasks/dateKey';
import { taskStore } from '../tasks/taskStore';
import type { Task } from '../tasks/taskTypes';
import { monthCells } from './monthGrid';
import { entriesByDate, registerTaskSources } from './calendarSources';

const PATTERNS = ['daily', 'weekly', 'monthly', 'yearly'];

function makeTasks(n: number): Task[] {
  const start = dayNumber('2024-01-01');
  return Array.from({ length: n }, (_, i) => ({
    id: String(i),
    title: `task ${i}`,
    completed: i % 3 === 0,
    priority: 'medium',
    date: keyFromDayNumber(start + (i % 730)),
    ...(i % 4 === 0 ? { type: 'schedule', startTime: `${String(8 + (i % 10)).padStart(2, '0')}:00` } : {}),
    ...(i % 10 === 0 ? { recurrence: { pattern: PATTERNS[(i / 10) % 4] } } : {}),
  }));
}

registerTaskSources();
const keys = monthCells(2025, 2, 0).map((c) => c.key);

for (const n of [1_000, 10_000]) {
  describe(`entriesByDate, 42 days, ${n} tasks`, () => {
    const tasks = makeTasks(n);
    bench(
      `${n} tasks`,
      () => {
        entriesByDate(keys, []);
      },
      { setup: () => taskStore.setState({ tasks }) },
    );
  });
}
