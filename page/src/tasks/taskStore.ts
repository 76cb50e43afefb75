// This window's task store, wired to the bridge and the toasts.

import { useStore } from 'zustand';
import { useStoreOfView } from '../shared/keptView';
import { rpc } from '../shared/rpc';
import { toast } from '../shared/toast';
import { createTaskStore, listenTaskSync, type TaskState } from './createTaskStore';

export const taskStore = createTaskStore({
  rpc: (method, params) => rpc(method, params ?? {}),
  toastError: (message) => {
    toast.error(message);
  },
});

// A module runs once per window: every window that holds the store follows
// the other windows' changes.
if (typeof window !== 'undefined') listenTaskSync(taskStore, window);

export function useTaskStore<T>(selector: (s: TaskState) => T): T {
  return useStore(useStoreOfView(taskStore), selector);
}

export type { TaskState } from './createTaskStore';
