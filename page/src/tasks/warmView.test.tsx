import { afterAll, describe, expect, it, vi } from 'vitest';
import type { Task } from './taskTypes';

vi.mock('../shared/rpc', () => ({ rpc: vi.fn(async () => null) }));

// The views ask for their drawing when their modules load; the idle callbacks
// are run here by hand.
const idle: (() => void)[] = [];
vi.stubGlobal('requestIdleCallback', (cb: () => void) => idle.push(cb));
afterAll(() => vi.unstubAllGlobals());

await import('../shared/i18n');
const { taskStore } = await import('./taskStore');
const { registerTaskSources } = await import('../calendar/calendarSources');
await import('./TasksView');
await import('../calendar/CalendarView');

const pad = (n: number) => String(n).padStart(2, '0');
const now = new Date();
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;

describe('drawing the views while idle', () => {
  it('waits for the task list, draws each view once and leaves the page, its focus and its console as they were', () => {
    expect(idle).toHaveLength(0);
    registerTaskSources();
    const tasks: Task[] = Array.from({ length: 30 }, (_, i) => ({
      id: String(i),
      title: `Task ${i}`,
      completed: i % 3 === 0,
      priority: 'medium',
      date: today,
      ...(i % 5 === 0 ? { recurrence: { pattern: 'daily' } } : {}),
    }));
    taskStore.setState({ tasks });
    expect(idle).toHaveLength(0);
    taskStore.setState({ _hydrated: true });
    taskStore.setState({ tasks: [...tasks] });
    expect(idle).toHaveLength(2);

    document.body.innerHTML = '<main><input id="typing"></main>';
    const typing = document.getElementById('typing') as HTMLInputElement;
    typing.focus();
    const before = document.body.innerHTML;
    const errors = vi.spyOn(console, 'error');
    const seen = new MutationObserver(() => {});
    seen.observe(document.body, { childList: true });
    for (const run of idle.splice(0)) run();
    const added = seen.takeRecords().flatMap((r) => [...r.addedNodes]);
    seen.disconnect();

    expect(errors).not.toHaveBeenCalled();
    expect(added).toHaveLength(2);
    expect(document.body.innerHTML).toBe(before);
    expect(document.activeElement).toBe(typing);
  });
});
