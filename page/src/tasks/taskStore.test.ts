import { describe, expect, it, vi } from 'vitest';
import { addedIdOf, addedPing, createTaskStore, listenTaskSync, type TaskStoreDeps } from './createTaskStore';
import type { Task } from './taskTypes';
import { createIdSource, createPingValueSource } from './taskIds';

const base = (id: string, date = '2025-03-07', extra: Partial<Task> = {}): Task => ({
  id,
  title: `t${id}`,
  completed: false,
  priority: 'medium',
  date,
  ...extra,
});

/** A fake todo module: answers from a handler table; every call is recorded. */
function harness(handlers: Record<string, (p: Record<string, unknown>) => unknown> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const toasts: string[] = [];
  const pings: string[] = [];
  let pingN = 0;
  const deps: TaskStoreDeps = {
    rpc: async (method, params = {}) => {
      calls.push([method, params]);
      const h = handlers[method];
      if (!h) throw 'rpc[-32601] method not found: ' + method;
      return h(params);
    },
    toastError: (m) => toasts.push(m),
    writeSync: (key, value) => pings.push(`${key}=${value}`),
    pingValue: () => String(++pingN),
    log: { log: () => {}, error: () => {} },
  };
  const store = createTaskStore(deps);
  return { store, calls, toasts, pings };
}

const reject = (text: string) => () => {
  throw text;
};

async function hydrated(tasks: Task[], handlers: Record<string, (p: Record<string, unknown>) => unknown> = {}) {
  const h = harness({ 'corvane.todo.list': () => tasks, ...handlers });
  await h.store.getState()._hydrate();
  h.calls.length = 0;
  return h;
}

describe('task store: loading', () => {
  it('hydrates once, normalises one-digit hours, and retries after a failure', async () => {
    let fail = true;
    const h = harness({
      'corvane.todo.list': () => {
        if (fail) throw 'rpc[-32094] target inactive';
        return [base('1', '2025-03-07', { startTime: '9:05', endTime: '10:00' })];
      },
    });
    await h.store.getState()._hydrate();
    expect(h.store.getState()._hydrated).toBe(false);
    expect(h.toasts).toEqual(['Todo 로딩 실패: rpc[-32094] target inactive']);

    fail = false;
    await h.store.getState()._hydrate();
    expect(h.store.getState().tasks[0].startTime).toBe('09:05');
    await h.store.getState()._hydrate();
    expect(h.calls.filter(([m]) => m === 'corvane.todo.list')).toHaveLength(2);
  });

  it('a failed refresh keeps the list and shows nothing', async () => {
    let fail = false;
    const h = await hydrated([base('1')], {
      'corvane.todo.list': () => {
        if (fail) throw 'boom';
        return [base('1')];
      },
    });
    fail = true;
    await h.store.getState().refresh();
    expect(h.store.getState().tasks.map((t) => t.id)).toEqual(['1']);
    expect(h.toasts).toEqual([]);
  });
});

describe('task store: rollback of each change', () => {
  const cases: {
    name: string;
    method: string;
    act: (s: ReturnType<typeof harness>['store']) => Promise<unknown>;
    toast: string;
    after: string[];
  }[] = [
    {
      name: 'a failed create removes the added task',
      method: 'corvane.todo.create',
      act: (s) => s.getState().addTask(base('9')),
      toast: '작업 저장 실패: ',
      after: ['1', '2', '3'],
    },
    {
      name: 'a failed delete puts the task back at the end, not at its place',
      method: 'corvane.todo.delete',
      act: (s) => s.getState().deleteTask('1'),
      toast: '작업 삭제 실패: ',
      after: ['2', '3', '1'],
    },
    {
      name: 'a failed reorder puts back the whole list',
      method: 'corvane.todo.reorder',
      act: (s) => s.getState().reorderTasks('2025-03-07', 0, 2),
      toast: '순서 변경 실패: ',
      after: ['1', '2', '3'],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const h = await hydrated([base('1'), base('2'), base('3')], { [c.method]: reject('rpc[-32603] disk full') });
      await c.act(h.store);
      expect(h.store.getState().tasks.map((t) => t.id)).toEqual(c.after);
      expect(h.toasts).toEqual([`${c.toast}rpc[-32603] disk full`]);
      expect(h.pings).toEqual([]);
    });
  }

  it('a failed update restores the task as it was, seed key included', async () => {
    const seeded = base('1', '2025-03-07', { i18nKey: 'welcome_1', color: '#FF3B30' });
    const h = await hydrated([seeded], { 'corvane.todo.update': reject('nope') });
    const pending = h.store.getState().updateTask('1', { title: 'Mine', color: null });
    const during = h.store.getState().tasks[0];
    expect(during).toMatchObject({ title: 'Mine' });
    expect(during).not.toHaveProperty('i18nKey');
    expect(during).not.toHaveProperty('color');
    await pending;
    expect(h.store.getState().tasks[0]).toEqual(seeded);
    expect(h.toasts).toEqual(['작업 업데이트 실패: nope']);
    expect(h.calls).toEqual([['corvane.todo.update', { id: '1', patch: { title: 'Mine', color: null } }]]);
  });

  it('a failed toggle restores completion; per-date toggles send the date only for repeating tasks', async () => {
    const rep = base('r', '2025-03-01', { recurrence: { pattern: 'daily' }, completedDates: ['2025-03-02'] });
    const h = await hydrated([rep, base('p')], { 'corvane.todo.toggle': reject('x') });
    await h.store.getState().toggleTask('r', '2025-03-07');
    await h.store.getState().toggleTask('p', '2025-03-07');
    await h.store.getState().toggleTask('r', '');
    expect(h.calls.map(([, p]) => p)).toEqual([{ id: 'r', date: '2025-03-07' }, { id: 'p' }, { id: 'r' }]);
    expect(h.store.getState().tasks).toEqual([rep, base('p')]);
    expect(h.toasts).toEqual(['완료 토글 실패: x', '완료 토글 실패: x', '완료 토글 실패: x']);
  });

  it('a failure that is not a text is shown as JSON, not as "[object Object]"', async () => {
    const h = await hydrated([base('1')], {
      'corvane.todo.update': () => {
        throw { code: -32603, message: 'disk full' };
      },
    });
    await h.store.getState().updateTask('1', { title: 'Mine' });
    expect(h.toasts).toEqual(['작업 업데이트 실패: {"code":-32603,"message":"disk full"}']);
  });

  it('an update and toggle for an unknown id send nothing and show nothing', async () => {
    const h = await hydrated([base('1')]);
    await h.store.getState().updateTask('nope', { title: 'x' });
    await h.store.getState().toggleTask('nope', '2025-03-07');
    await h.store.getState().deleteTask('nope');
    expect(h.calls).toEqual([]);
    expect(h.toasts).toEqual([]);
  });

  it('a failed undo returns null and toasts; an empty undo stack changes nothing', async () => {
    let fail = true;
    const h = await hydrated([base('1')], {
      'corvane.todo.undo_delete': () => {
        if (fail) throw 'rpc[-32603] sqlite: locked';
        return null;
      },
    });
    expect(await h.store.getState().undoDelete()).toBeNull();
    expect(h.toasts).toEqual(['되돌리기 실패: rpc[-32603] sqlite: locked']);
    fail = false;
    expect(await h.store.getState().undoDelete()).toBeNull();
    expect(h.store.getState().tasks.map((t) => t.id)).toEqual(['1']);
    expect(h.pings).toEqual([]);
  });
});

describe('task store: successful changes', () => {
  it('reorders within the date, puts the day last, and pings after each success', async () => {
    const h = await hydrated([base('a'), base('x', '2025-03-08'), base('b'), base('c')], {
      'corvane.todo.reorder': () => null,
      'corvane.todo.undo_delete': () => base('u'),
      'corvane.todo.delete': () => null,
    });
    await h.store.getState().reorderTasks('2025-03-07', 2, 0);
    expect(h.store.getState().tasks.map((t) => t.id)).toEqual(['x', 'c', 'a', 'b']);
    expect(h.calls).toEqual([['corvane.todo.reorder', { date: '2025-03-07', from_index: 2, to_index: 0 }]]);
    await h.store.getState().deleteTask('a');
    const back = await h.store.getState().undoDelete();
    expect(back?.id).toBe('u');
    expect(h.store.getState().tasks.map((t) => t.id)).toEqual(['u', 'x', 'c', 'b']);
    expect(h.pings).toEqual(['corvane-task-sync=1', 'corvane-task-sync=2', 'corvane-task-sync=3']);
  });

  it('a failing sync write does not fail the change', async () => {
    const h = await hydrated([], { 'corvane.todo.create': () => base('n') });
    const store = createTaskStore({
      rpc: async () => null,
      toastError: (m) => h.toasts.push(m),
      writeSync: () => {
        throw new Error('quota');
      },
      log: { log: () => {}, error: () => {} },
    });
    await store.getState().addTask(base('n'));
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['n']);
    expect(h.toasts).toEqual([]);
  });

  it('another window’s ping makes this window refresh', async () => {
    const h = await hydrated([base('1')], { 'corvane.todo.list': () => [base('1'), base('2')] });
    const target = new EventTarget();
    const off = listenTaskSync(h.store, target as unknown as Window);
    target.dispatchEvent(Object.assign(new Event('storage'), { key: 'corvane-settings' }));
    target.dispatchEvent(Object.assign(new Event('storage'), { key: 'corvane-task-sync' }));
    await vi.waitFor(() => expect(h.store.getState().tasks).toHaveLength(2));
    expect(h.calls.filter(([m]) => m === 'corvane.todo.list')).toHaveLength(1);
    off();
  });
});

describe('task store: a task added in another window', () => {
  const storage = (target: EventTarget, newValue: string) =>
    target.dispatchEvent(Object.assign(new Event('storage'), { key: 'corvane-task-sync', newValue }));

  it('the adding window names the task in its ping, and only a plain ping names none', async () => {
    const h = await hydrated([], { 'corvane.todo.create': () => ({ id: 'n' }), 'corvane.todo.delete': () => null });
    await h.store.getState().addTask(base('n'));
    await h.store.getState().deleteTask('n');
    expect(h.pings).toEqual([`corvane-task-sync=${addedPing('1', 'n')}`, 'corvane-task-sync=2']);
    expect(addedIdOf(addedPing('1', 'n'))).toBe('n');
    expect(addedIdOf('2')).toBeNull();
    expect(addedIdOf(null)).toBeNull();
  });

  it('is read on its own and lands last of the list, read again in place when already there', async () => {
    const h = await hydrated([base('a'), base('b', '2025-03-08')], {
      'corvane.todo.get': (p) => base(String(p.id), '2025-03-07', { startTime: '9:05' }),
    });
    const target = new EventTarget();
    const off = listenTaskSync(h.store, target as unknown as Window);
    storage(target, addedPing('7', 'n'));
    await vi.waitFor(() => expect(h.store.getState().tasks.map((t) => t.id)).toEqual(['a', 'b', 'n']));
    expect(h.store.getState().tasks[2].startTime).toBe('09:05');
    storage(target, addedPing('8', 'a'));
    await vi.waitFor(() => expect(h.store.getState().tasks.map((t) => t.id)).toEqual(['b', 'n', 'a']));
    expect(h.calls.map(([m]) => m)).toEqual(['corvane.todo.get', 'corvane.todo.get']);
    off();
  });

  it('one gone again changes nothing; a failed read falls back to the whole list', async () => {
    let getReply: () => unknown = () => null;
    const h = await hydrated([base('a')], { 'corvane.todo.get': () => getReply() });
    h.store.setState({ tasks: [base('a')] });
    await h.store.getState().followAdded('gone');
    expect(h.store.getState().tasks.map((t) => t.id)).toEqual(['a']);
    expect(h.calls.map(([m]) => m)).toEqual(['corvane.todo.get']);
    getReply = reject('rpc[-32093] cancelled');
    await h.store.getState().followAdded('n');
    expect(h.store.getState().tasks.map((t) => t.id)).toEqual(['a']);
    expect(h.calls.map(([m]) => m)).toEqual(['corvane.todo.get', 'corvane.todo.get', 'corvane.todo.list']);
  });
});

/** A todo module whose list replies are held until the test lets each go, computed when it was asked. */
function heldLists(initial: Task[], { holdToggles = false, holdGets = false } = {}) {
  let stored = initial;
  const held: Array<{ reply: Task[]; release: () => void }> = [];
  const heldGets: Array<() => void> = [];
  const toggles: Array<() => void> = [];
  const h = harness({
    'corvane.todo.list': () =>
      new Promise((resolve) => {
        const reply = stored.map((t) => ({ ...t }));
        held.push({ reply, release: () => resolve(reply) });
      }),
    'corvane.todo.get': (p) => {
      const reply = stored.find((t) => t.id === p.id) ?? null;
      if (!holdGets) return reply;
      return new Promise((resolve) => heldGets.push(() => resolve(reply)));
    },
    'corvane.todo.toggle': (p) => {
      const store = () => {
        stored = stored.map((t) => (t.id === p.id ? { ...t, completed: !t.completed } : t));
      };
      if (!holdToggles) return store();
      return new Promise((resolve) => toggles.push(() => resolve(store())));
    },
  });
  h.store.setState({ tasks: initial, _hydrated: true });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const answerToggles = () => toggles.splice(0).forEach((answer) => answer());
  const storeElsewhere = (task: Task) => {
    stored = [...stored, task];
  };
  const deleteElsewhere = (id: string) => {
    stored = stored.filter((t) => t.id !== id);
  };
  return {
    ...h,
    held,
    heldGets,
    deleteElsewhere,
    settle,
    answerToggles,
    storeElsewhere,
    shown: () => h.store.getState().tasks.map((t) => `${t.id}:${t.completed ? 'done' : 'open'}`),
  };
}

describe('task store: list replies and local changes', () => {
  it('a list asked for before a tick and answered after it does not undo the tick on screen', async () => {
    const h = heldLists([base('1')]);
    const refresh = h.store.getState().refresh(); // a focus gain
    await h.store.getState().toggleTask('1'); // the click on the row
    h.held[0].release();
    await refresh;
    expect(h.shown()).toEqual(['1:done']);
    // The list is asked for again, and this answer is shown.
    await h.settle();
    expect(h.held).toHaveLength(2);
    h.held[1].release();
    await h.settle();
    expect(h.shown()).toEqual(['1:done']);
    expect(h.calls.filter(([m]) => m === 'corvane.todo.toggle')).toHaveLength(1);
  });

  it('a list asked for before another window’s added task was taken in does not drop it', async () => {
    const h = heldLists([base('1')]);
    const refresh = h.store.getState().refresh();
    h.storeElsewhere(base('2'));
    await h.store.getState().followAdded('2');
    h.held[0].release();
    await refresh;
    expect(h.shown()).toEqual(['1:open', '2:open']);
    await h.settle();
    expect(h.held).toHaveLength(2);
    h.held[1].release();
    await h.settle();
    expect(h.shown()).toEqual(['1:open', '2:open']);
  });

  it('a list asked for while a tick is on its way is asked for again once the tick has landed', async () => {
    const h = heldLists([base('1')], { holdToggles: true });
    const tick = h.store.getState().toggleTask('1');
    const refresh = h.store.getState().refresh(); // read before the tick is stored
    h.held[0].release();
    await refresh;
    expect(h.shown()).toEqual(['1:done']);
    expect(h.held).toHaveLength(1);
    h.answerToggles();
    await tick;
    await h.settle();
    expect(h.held).toHaveLength(2);
    h.held[1].release();
    await h.settle();
    expect(h.shown()).toEqual(['1:done']);
  });

  it('another window’s add then delete: the later list wins over the single read in either reply order', async () => {
    for (const getFirst of [false, true]) {
      const h = heldLists([base('1')], { holdGets: true });
      h.storeElsewhere(base('x'));
      const follow = h.store.getState().followAdded('x'); // the add's ping
      h.deleteElsewhere('x');
      const refresh = h.store.getState().refresh(); // the delete's ping
      if (getFirst) h.heldGets[0]();
      else h.held[0].release();
      await h.settle();
      if (getFirst) h.held[0].release();
      else h.heldGets[0]();
      await Promise.all([follow, refresh]);
      await h.settle();
      // A reply dropped for the added task is read again; that read is the module's.
      h.held.slice(1).forEach((l) => l.release());
      await h.settle();
      expect(h.shown(), getFirst ? 'single read first' : 'list first').toEqual(['1:open']);
    }
  });

  it('an older list reply arriving after a newer one is dropped', async () => {
    const h = heldLists([base('1')]);
    const older = h.store.getState().refresh();
    h.held[0].reply.push(base('gone'));
    const newer = h.store.getState().refresh();
    h.held[1].release();
    await newer;
    h.held[0].release();
    await older;
    expect(h.shown()).toEqual(['1:open']);
  });
});

describe('ids and ping values', () => {
  it('never repeat within a window, even in one millisecond, and differ between windows', () => {
    const clock = () => 1_700_000_000_000;
    const a = createIdSource(clock, 'aaaaaa');
    const b = createIdSource(clock, 'bbbbbb');
    const ids = [a.next(), a.next(), a.next(), b.next()];
    expect(new Set(ids).size).toBe(4);
    expect(ids.slice(0, 3)).toEqual(['1700000000000-aaaaaa', '1700000000001-aaaaaa', '1700000000002-aaaaaa']);

    let t = 5000;
    const c = createIdSource(() => t, 'c');
    c.next();
    t = 4000; // the clock stepped back
    expect(c.next()).toBe('5001-c');

    const ping = createPingValueSource(clock, 'w');
    expect(ping()).not.toBe(ping());
  });
});
