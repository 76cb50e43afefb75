// The main window's note store, wired to the bridge and the toasts.
import { useStore } from 'zustand'
import { onBeforeQuit } from '../platform/quit'
import { rpc } from '../shared/rpc'
import { toast } from '../shared/toast'
import { createNoteStore, type NoteState } from './createNoteStore'

export const noteStore = createNoteStore({
  rpc: (method, params) => rpc(method, params ?? {}),
  toastError: (message) => {
    toast.error(message)
  },
})

onBeforeQuit(() => noteStore.getState().flush())

export function useNoteStore<T>(selector: (s: NoteState) => T): T {
  return useStore(noteStore, selector)
}

export type { NoteState } from './createNoteStore'
