// The note store: the main window's copy of every note and folder. Its
// parts live beside it: the journal that makes and takes back local changes
// (./noteJournal), the update channel that saves a note's edits one at a
// time and tries a failed one again (./updateChannels), and the actions
// (./noteActions). This file fills the store and wires them together.

import { createStore, type StoreApi } from 'zustand/vanilla'
import { errorText } from '../shared/errorText'
import { createJournal, type Lists } from './noteJournal'
import { FAILURE_TEXT, noteActions, type NoteActions } from './noteActions'
import type { Folder, Note, NotePatch } from './noteTypes'
import { createUpdateChannels } from './updateChannels'

export { FAILURE_TEXT, patchedNote } from './noteActions'
export { RETRY_DELAYS_MS } from './updateChannels'

export interface NoteStoreDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>
  toastError: (message: string) => void
  now?: () => Date
  /** Runs `f` after `ms`; gives a cancel function. */
  schedule?: (f: () => void, ms: number) => () => void
  log?: Pick<Console, 'log' | 'error'>
}

export interface NoteState extends NoteActions {
  notes: Note[]
  folders: Folder[]
  _hydrated: boolean
  /** Ids of notes whose latest edit has not reached the notes module yet. */
  unsaved: Record<string, true>
  _hydrate(): Promise<void>
  /**
   * Sends at once every note edit still waiting (a retry included) and
   * settles when each has been answered and each create under way has
   * settled; true when there was any (the program's quit waits on this).
   */
  flush(): Promise<boolean>
  /** Holds every note edit back (a restore is under way); settles once none is on its way. */
  holdSaves(): Promise<void>
  /** Ends the hold: what waited is sent. */
  releaseSaves(): void
  /** Drops every waiting edit and retry for good: the data was replaced and the page reloads. */
  cancelSaves(): void
}

function readList<T>(reply: unknown): T[] {
  if (!Array.isArray(reply)) throw new Error(`unexpected reply: ${errorText(reply)}`)
  return reply.filter((x): x is T => x !== null && typeof x === 'object')
}

export function createNoteStore(deps: NoteStoreDeps): StoreApi<NoteState> {
  const log = deps.log ?? console
  const now = deps.now ?? (() => new Date())
  const fail = (text: string, err: unknown) => deps.toastError(text + errorText(err))
  /** Creates under way: an update waits for its note's create. */
  const creating = new Map<string, Promise<unknown>>()

  return createStore<NoteState>()((set, get) => {
    const lists = (): Lists => ({ notes: get().notes, folders: get().folders })
    // After an answer a note taken off the page may be back (a failed delete),
    // or gone for good: the edit kept for it is then sent, or dropped.
    const journal = createJournal(lists, (l) => set(l), () => channels.wake())

    const markUnsaved = (id: string, on: boolean) =>
      set((s) => {
        if (!!s.unsaved[id] === on) return s
        const unsaved = { ...s.unsaved }
        if (on) unsaved[id] = true
        else delete unsaved[id]
        return { unsaved }
      })

    const channels = createUpdateChannels<NotePatch>({
      send: (id, patch) => deps.rpc('corvane.notes.update', { id, patch }),
      exists: (id) => get().notes.some((n) => n.id === id),
      mayReturn: () => journal.waiting(),
      waitFor: (id) => creating.get(id),
      failed: (_id, err) => fail(FAILURE_TEXT.update, err),
      markUnsaved,
      schedule: deps.schedule,
    })

    return {
      notes: [],
      folders: [],
      _hydrated: false,
      unsaved: {},

      async _hydrate() {
        if (get()._hydrated) {
          log.log('[noteStore] _hydrate skip (already hydrated)')
          return
        }
        try {
          const [notesReply, foldersReply] = await Promise.all([
            deps.rpc('corvane.notes.list', {}),
            deps.rpc('corvane.notes.list_folders', {}),
          ])
          const notes = readList<Note>(notesReply)
          const folders = readList<Folder>(foldersReply)
          set({ ...journal.rebase({ notes, folders }), _hydrated: true })
          log.log(`[noteStore] hydrated ${notes.length} notes, ${folders.length} folders`)
        } catch (err) {
          log.error('[noteStore] _hydrate failed', err)
          fail(FAILURE_TEXT.hydrate, err)
        }
      },

      ...noteActions({
        rpc: deps.rpc,
        fail,
        nowIso: () => now().toISOString(),
        lists,
        journal,
        channels,
        creating,
      }),

      async flush() {
        const creates = [...creating.values()]
        if (creates.length === 0) return channels.flush()
        await Promise.all(creates.map((call) => call.catch(() => undefined)))
        await channels.flush()
        return true
      },

      holdSaves: () => channels.hold(),
      releaseSaves: () => channels.release(),
      cancelSaves: () => channels.cancel(),
    }
  })
}
