// This window's diary store, wired to the bridge and the toasts.

import { useStore } from 'zustand'
import { onBeforeQuit } from '../platform/quit'
import { rpc } from '../shared/rpc'
import { toast } from '../shared/toast'
import { createDiaryStore, type DiaryState } from './createDiaryStore'

export const diaryStore = createDiaryStore({
  rpc: (method, params) => rpc(method, params ?? {}),
  toastError: (message) => {
    toast.error(message)
  },
})

onBeforeQuit(() => diaryStore.getState().flush())

export function useDiaryStore<T>(selector: (s: DiaryState) => T): T {
  return useStore(diaryStore, selector)
}

export type { DiaryEntry, DiaryState } from './createDiaryStore'
