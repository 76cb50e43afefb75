// This window's diary store, wired to the bridge and the toasts.

import { useStore } from 'zustand'
import { onBeforeQuit } from '../platform/quit'
import { keptSaves } from '../shared/keptSaves'
import { onModuleBack } from '../shared/moduleBack'
import { rpc } from '../shared/rpc'
import { toast } from '../shared/toast'
import { createDiaryStore, type DiaryState } from './createDiaryStore'

/** Page storage of the diary saves a quit found not stored yet. */
export const UNSAVED_DIARY_KEY = 'corvane-unsaved-diary'

export const diaryStore = createDiaryStore({
  rpc: (method, params) => rpc(method, params ?? {}),
  toastError: (message) => {
    toast.error(message)
  },
  kept: keptSaves(UNSAVED_DIARY_KEY),
})

onBeforeQuit(() => diaryStore.getState().flush())
onModuleBack('corvane.diary', () => diaryStore.getState().resumeSaves())

export function useDiaryStore<T>(selector: (s: DiaryState) => T): T {
  return useStore(diaryStore, selector)
}

export type { DiaryEntry, DiaryState } from './createDiaryStore'
