// The main window's note store, wired to the bridge and the toasts.
import { useStore } from 'zustand'
import { onBeforeQuit } from '../platform/quit'
import { keptSaves } from '../shared/keptSaves'
import { onModuleBack } from '../shared/moduleBack'
import { rpc } from '../shared/rpc'
import { toast } from '../shared/toast'
import { createNoteStore, type NoteState } from './createNoteStore'

/** Page storage of the note edits a quit found not saved yet. */
export const UNSAVED_NOTES_KEY = 'corvane-unsaved-notes'

export const noteStore = createNoteStore({
  rpc: (method, params) => rpc(method, params ?? {}),
  toastError: (message) => {
    toast.error(message)
  },
  kept: keptSaves(UNSAVED_NOTES_KEY),
})

onBeforeQuit(() => noteStore.getState().flush())
onModuleBack('corvane.notes', () => noteStore.getState().resumeSaves())

export function useNoteStore<T>(selector: (s: NoteState) => T): T {
  return useStore(noteStore, selector)
}

export type { NoteState } from './createNoteStore'
