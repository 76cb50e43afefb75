// The task store: one in-memory copy of all tasks per window. Every action
// changes the copy first, then calls the todo module; a failed call puts back
// the copy taken when the action began and raises an error toast. After a
// successful change the window pings the sync key so the other windows
// reload their copy; a ping for an added task names it, and the other
// windows read that one task instead of the whole list.
//
// It does not save through the page's update channels (../shared/updateChannels),
// which keep a failed change and try it again, or take back one record's
// keys: a task action (a reorder moves many) is taken back whole when its
// call fails, with the list reads numbered against it.

import { createStore, type StoreApi } from 'zustand/vanilla';
import { errorText } from '../shared/errorText';
import type { Task, TaskPatch } from './taskTypes';
import { isPerDateToggle, mergeTaskPatch, normalizeTaskTimes, reorderedTasks, toggledTask } from './taskRules';
import { TASK_SYNC_KEY, createPingValueSource } from './taskIds';

export interface TaskStoreDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>;
  toastError: (message: string) => void;
  /** Writes the sync key; may throw (a failed write is ignored). */
  writeSync?: (key: string, value: string) => void;
  pingValue?: () => string;
  log?: Pick<Console, 'log' | 'error'>;
}

export interface TaskState {
  tasks: Task[];
  _hydrated: boolean;
  _hydrate(): Promise<void>;
  refresh(): Promise<void>;
  /** Takes in a task another window added, read from the todo module. */
  followAdded(id: string): Promise<void>;
  addTask(task: Task): Promise<void>;
  updateTask(id: string, patch: TaskPatch): Promise<void>;
  deleteTask(id: string): Promise<void>;
  toggleTask(id: string, date?: string): Promise<void>;
  undoDelete(): Promise<Task | null>;
  reorderTasks(date: string, from: number, to: number): Promise<void>;
}

export const FAILURE_TEXT = {
  hydrate: 'Todo 로딩 실패: ',
  save: '작업 저장 실패: ',
  update: '작업 업데이트 실패: ',
  delete: '작업 삭제 실패: ',
  toggle: '완료 토글 실패: ',
  undo: '되돌리기 실패: ',
  reorder: '순서 변경 실패: ',
} as const;

function readTaskList(reply: unknown): Task[] {
  if (!Array.isArray(reply)) throw new Error(`unexpected reply: ${JSON.stringify(reply)}`);
  return reply.filter((t): t is Task => t !== null && typeof t === 'object').map(normalizeTaskTimes);
}

const ADDED_MARK = ' added ';

/** The ping of an added task: the ping value and the task's id. */
export function addedPing(value: string, id: string): string {
  return value + ADDED_MARK + id;
}

/** The id an added task's ping names, or null for any other ping. */
export function addedIdOf(ping: string | null | undefined): string | null {
  if (!ping) return null;
  const at = ping.indexOf(ADDED_MARK);
  return at < 0 ? null : ping.slice(at + ADDED_MARK.length);
}

function defaultWriteSync(key: string, value: string): void {
  globalThis.localStorage?.setItem(key, value);
}

export function createTaskStore(deps: TaskStoreDeps): StoreApi<TaskState> {
  const log = deps.log ?? console;
  const writeSync = deps.writeSync ?? defaultWriteSync;
  const pingValue = deps.pingValue ?? createPingValueSource();

  const ping = (added?: string) => {
    try {
      writeSync(TASK_SYNC_KEY, added === undefined ? pingValue() : addedPing(pingValue(), added));
    } catch {
      // Another window will catch up at its next refresh.
    }
  };
  const fail = (text: string, err: unknown) => deps.toastError(text + errorText(err));

  return createStore<TaskState>()((rawSet, get) => {
    // A list reply is computed when its request reaches the todo module; a
    // change made here after the request, or a newer reply, must not be undone
    // by it on screen. Local changes and list requests are numbered: a reply
    // older than the newest shown is dropped, and one that a local change
    // may have overtaken (made, or still on its way, while the list was being
    // read) is dropped and asked for again once the changes have landed. A
    // single read of another window's added task takes a number too, so that
    // a list asked for after it always wins over it.
    let changes = 0;
    let changesInFlight = 0;
    let listRequests = 0;
    let listShown = 0;
    let askAgain = false;

    type Update = Partial<TaskState> | ((s: TaskState) => Partial<TaskState>);
    const set = (update: Update) => {
      changes += 1;
      rawSet(update);
    };

    const listAgainWhenSettled = () => {
      if (changesInFlight > 0) {
        askAgain = true;
        return;
      }
      askAgain = false;
      void get().refresh();
    };

    /** Reads the list; answers false when the reply was dropped. */
    const loadList = async (): Promise<boolean> => {
      const ticket = ++listRequests;
      const changesBefore = changes;
      // A change still on its way may reach the module after this request.
      const overtaken = changesInFlight > 0;
      const tasks = readTaskList(await deps.rpc('corvane.todo.list', {}));
      if (ticket < listShown) return false;
      if (overtaken || changes !== changesBefore) {
        listAgainWhenSettled();
        return false;
      }
      listShown = ticket;
      rawSet({ tasks });
      return true;
    };

    /** Sends one change to the todo module; the list is not reloaded while it is on its way. */
    const send = async (method: string, params: Record<string, unknown>): Promise<unknown> => {
      changesInFlight += 1;
      try {
        return await deps.rpc(method, params);
      } finally {
        changesInFlight -= 1;
        // Deferred so that a failed change has put its copy back first.
        if (changesInFlight === 0 && askAgain) queueMicrotask(listAgainWhenSettled);
      }
    };

    /** Puts one task back as it was, where it stands now (or at the end when it is gone). */
    const restoreTask = (before: Task) =>
      set((s) => {
        const i = s.tasks.findIndex((t) => t.id === before.id);
        if (i < 0) return { tasks: [...s.tasks, before] };
        const tasks = s.tasks.slice();
        tasks[i] = before;
        return { tasks };
      });

    return {
      tasks: [],
      _hydrated: false,

      async _hydrate() {
        if (get()._hydrated) {
          log.log('[taskStore] _hydrate skip (already hydrated)');
          return;
        }
        try {
          await loadList();
          rawSet({ _hydrated: true });
          log.log(`[taskStore] hydrated ${get().tasks.length} tasks`);
        } catch (err) {
          log.error('[taskStore] _hydrate failed', err);
          fail(FAILURE_TEXT.hydrate, err);
        }
      },

      async refresh() {
        try {
          await loadList();
        } catch (err) {
          log.error('[taskStore] refresh failed', err);
        }
      },

      async followAdded(id) {
        // Numbered with the list reads: a list asked for after this read
        // carries the module's newer state (the task may be deleted again by
        // then), so once such a list is shown this reply is stale.
        const ticket = ++listRequests;
        try {
          const reply = await deps.rpc('corvane.todo.get', { id });
          if (ticket < listShown) return;
          // Gone again already: the ping of that change follows.
          if (reply === null || typeof reply !== 'object') return;
          const task = normalizeTaskTimes(reply as Task);
          // Last of its date, where the module's list has it.
          set((s) => ({ tasks: [...s.tasks.filter((t) => t.id !== id), task] }));
        } catch (err) {
          log.error('[taskStore] reading an added task failed', err);
          await get().refresh();
        }
      },

      async addTask(task) {
        const added = normalizeTaskTimes(task);
        set((s) => ({ tasks: [...s.tasks, added] }));
        try {
          await send('corvane.todo.create', { ...task });
          ping(task.id);
        } catch (err) {
          set((s) => ({ tasks: s.tasks.filter((t) => t.id !== task.id) }));
          fail(FAILURE_TEXT.save, err);
        }
      },

      async updateTask(id, patch) {
        const before = get().tasks.find((t) => t.id === id);
        if (!before) return;
        set((s) => ({ tasks: s.tasks.map((t) => (t.id === id ? normalizeTaskTimes(mergeTaskPatch(t, patch)) : t)) }));
        try {
          await send('corvane.todo.update', { id, patch });
          ping();
        } catch (err) {
          restoreTask(before);
          fail(FAILURE_TEXT.update, err);
        }
      },

      async deleteTask(id) {
        const before = get().tasks.find((t) => t.id === id);
        if (!before) return;
        set((s) => ({ tasks: s.tasks.filter((t) => t.id !== id) }));
        try {
          await send('corvane.todo.delete', { id });
          ping();
        } catch (err) {
          set((s) => (s.tasks.some((t) => t.id === id) ? s : { tasks: [...s.tasks, before] }));
          fail(FAILURE_TEXT.delete, err);
        }
      },

      async toggleTask(id, date) {
        const before = get().tasks.find((t) => t.id === id);
        if (!before) return;
        const perDate = isPerDateToggle(before, date);
        set((s) => ({ tasks: s.tasks.map((t) => (t.id === id ? toggledTask(t, date) : t)) }));
        try {
          await send('corvane.todo.toggle', perDate ? { id, date } : { id });
          ping();
        } catch (err) {
          restoreTask(before);
          fail(FAILURE_TEXT.toggle, err);
        }
      },

      async undoDelete() {
        try {
          const reply = await send('corvane.todo.undo_delete', {});
          if (reply === null || reply === undefined || typeof reply !== 'object') return null;
          const task = normalizeTaskTimes(reply as Task);
          set((s) => ({ tasks: [task, ...s.tasks.filter((t) => t.id !== task.id)] }));
          ping();
          return task;
        } catch (err) {
          log.error('[taskStore] undoDelete failed', err);
          fail(FAILURE_TEXT.undo, err);
          return null;
        }
      },

      async reorderTasks(date, from, to) {
        const before = get().tasks;
        const count = before.filter((t) => t.date === date).length;
        if (from === to || from < 0 || to < 0 || from >= count || to >= count) return;
        set({ tasks: reorderedTasks(before, date, from, to) });
        try {
          await send('corvane.todo.reorder', { date, from_index: from, to_index: to });
          ping();
        } catch (err) {
          set({ tasks: before });
          fail(FAILURE_TEXT.reorder, err);
        }
      },
    };
  });
}

/** Makes the store reload whenever another window pings the sync key. */
export function listenTaskSync(store: StoreApi<TaskState>, target: Pick<Window, 'addEventListener' | 'removeEventListener'>): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key !== TASK_SYNC_KEY) return;
    // One row for one added task: the whole list would cost every window the whole table.
    const added = addedIdOf(e.newValue);
    if (added !== null) void store.getState().followAdded(added);
    else void store.getState().refresh();
  };
  target.addEventListener('storage', onStorage as EventListener);
  return () => target.removeEventListener('storage', onStorage as EventListener);
}
