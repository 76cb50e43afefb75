// The note store: the main window's copy of every note and folder. Its
// parts live beside it: the journal that makes and takes back local changes
// (./noteJournal), the update channel that saves a note's edits one at a
// time and tries a failed one again (./updateChannels), and the actions
// (./noteActions). This file fills the store and wires them together, and
// keeps what could not be saved before a quit for the next start.

import { createStore, type StoreApi } from 'zustand/vanilla'
import { errorText } from '../shared/errorText'
import { keptTracker, type KeptSaves } from '../shared/keptSaves'
import { createJournal, type Change, type Lists } from './noteJournal'
import { FAILURE_TEXT, noteActions, patchedNote, type NoteActions } from './noteActions'
import type { Folder, Note, NotePatch } from './noteTypes'
import { createUpdateChannels, saveControls, type SaveControls } from '../shared/updateChannels'

export { FAILURE_TEXT, patchedNote } from './noteActions'
export { RETRY_DELAYS_MS } from '../shared/updateChannels'

export interface NoteStoreDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>
  toastError: (message: string) => void
  now?: () => Date
  /** Runs `f` after `ms`; gives a cancel function. */
  schedule?: (f: () => void, ms: number) => () => void
  log?: Pick<Console, 'log' | 'error'>
  /** Where edits still not saved when the program quits are kept for the next start. */
  kept?: KeptSaves
}

/** A note's create is one of its saves: the quit's flush sends and keeps it as it does an edit. */
export interface NoteState extends NoteActions, SaveControls {
  notes: Note[]
  folders: Folder[]
  _hydrated: boolean
  /** Ids of notes whose latest edit has not reached the notes module yet. */
  unsaved: Record<string, true>
  _hydrate(): Promise<void>
}

function readList<T>(reply: unknown): T[] {
  if (!Array.isArray(reply)) throw new Error(`unexpected reply: ${errorText(reply)}`)
  return reply.filter((x): x is T => x !== null && typeof x === 'object')
}

/** A note's save kept over a quit: the keys still to be stored, or the whole note when it was never stored. */
type KeptNote = { patch: NotePatch } | { note: Note }

const optionalText = (v: unknown) => v === null || typeof v === 'string'
const PATCH_KEYS: Record<keyof NotePatch, (v: unknown) => boolean> = {
  title: (v) => typeof v === 'string',
  content: (v) => typeof v === 'string',
  folderId: optionalText,
  starred: (v) => typeof v === 'boolean',
  pinned: (v) => typeof v === 'boolean',
  font: optionalText,
}

/** A kept save as read back from page storage, or null when it is not one. */
function readKeptNote(id: string, value: unknown): KeptNote | null {
  if (value === null || typeof value !== 'object') return null
  const { patch, note } = value as { patch?: unknown; note?: unknown }
  if (patch !== null && typeof patch === 'object') {
    const out: Record<string, unknown> = {}
    for (const [k, v] of Object.entries(patch)) {
      const check = PATCH_KEYS[k as keyof NotePatch]
      if (!check?.(v)) return null
      out[k] = v
    }
    return { patch: out as NotePatch }
  }
  if (note === null || typeof note !== 'object') return null
  const n = note as Record<string, unknown>
  const texts = ['title', 'content', 'createdAt', 'updatedAt'].every((k) => typeof n[k] === 'string')
  const flags = ['starred', 'pinned', 'deleted'].every((k) => typeof n[k] === 'boolean')
  if (n.id !== id || !texts || !flags || !optionalText(n.folderId) || !Array.isArray(n.tags)) return null
  return { note: n as unknown as Note }
}

export function createNoteStore(deps: NoteStoreDeps): StoreApi<NoteState> {
  const log = deps.log ?? console
  const now = deps.now ?? (() => new Date())
  const fail = (text: string, err: unknown) => deps.toastError(text + errorText(err))
  /** Notes the module has not stored yet: their next save is their create. */
  const uncreated = new Set<string>()
  /** The saves kept at the last quit, taken in when the first list lands. */
  const kept = keptTracker(deps.kept)

  return createStore<NoteState>()((set, get) => {
    // Any answer of the notes module means it is there: what waits for a retry goes now.
    const rpc: NoteStoreDeps['rpc'] = async (method, params) => {
      const reply = await deps.rpc(method, params)
      channels.resume()
      return reply
    }
    const lists = (): Lists => ({ notes: get().notes, folders: get().folders })
    // After an answer a note taken off the page may be back (a failed delete),
    // or gone for good: the edit kept for it is then sent, or dropped.
    const journal = createJournal(lists, (l) => set(l), () => channels.wake())

    const markUnsaved = (id: string, on: boolean) => {
      if (!on) kept.stored(id)
      set((s) => {
        if (!!s.unsaved[id] === on) return s
        const unsaved = { ...s.unsaved }
        if (on) unsaved[id] = true
        else delete unsaved[id]
        return { unsaved }
      })
    }

    /** Stores the note whole: the page's copy, every edit made so far included. */
    const create = async (id: string) => {
      const note = get().notes.find((n) => n.id === id)
      await rpc('corvane.notes.create', { ...note })
      uncreated.delete(id)
    }

    const channels = createUpdateChannels<NotePatch>({
      send: (id, patch) => (uncreated.has(id) ? create(id) : rpc('corvane.notes.update', { id, patch })),
      exists: (id) => get().notes.some((n) => n.id === id),
      // Whatever the note: while any removal is unanswered, the note may be one it brings back.
      mayReturn: () => journal.waiting(),
      // A create carries the whole note as shown, so it waits until no change
      // of the lists (a move to the trash, a folder's removal) is unanswered:
      // one that fails afterwards would be taken back on the page alone.
      canSend: (id) => !uncreated.has(id) || !journal.waiting(),
      failed: (id, err) => fail(uncreated.has(id) ? FAILURE_TEXT.add : FAILURE_TEXT.update, err),
      markUnsaved,
      schedule: deps.schedule,
    })

    /** Writes every note save not confirmed yet to page storage, so a quit cannot lose it. */
    const keepUnsaved = () => {
      const saves: Record<string, KeptNote> = {}
      for (const [id, patch] of channels.waiting()) {
        const note = get().notes.find((n) => n.id === id)
        if (note) saves[id] = uncreated.has(id) ? { note } : { patch }
      }
      kept.keep(saves)
    }

    /**
     * Lays the saves kept at the last quit over the lists about to be shown
     * (before the first list lands they are kept in the journal to be laid
     * over it) and gives the ids to send them for.
     */
    const takeKept = (): [string, NotePatch][] => {
      const out: [string, NotePatch][] = []
      const stamp = now().toISOString()
      kept.takeIn((id, value) => {
        const save = readKeptNote(id, value)
        if (!save) {
          log.error(`[noteStore] kept save of ${id} unreadable; ignored`)
          return false
        }
        let change: Change
        if ('note' in save) {
          uncreated.add(id)
          change = (l) => ({ ...l, notes: [save.note, ...l.notes.filter((n) => n.id !== id)] })
          out.push([id, {}])
        } else {
          change = (l) => ({ ...l, notes: l.notes.map((n) => (n.id === id ? patchedNote(n, save.patch, stamp) : n)) })
          out.push([id, save.patch])
        }
        journal.record(change, false)
        return true
      })
      return out
    }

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
          const saves = takeKept()
          set({ ...journal.rebase({ notes, folders }), _hydrated: true })
          log.log(`[noteStore] hydrated ${notes.length} notes, ${folders.length} folders`)
          // A kept edit of a note that is gone is dropped by its channel, and so from page storage.
          for (const [id, patch] of saves) void channels.update(id, patch)
        } catch (err) {
          log.error('[noteStore] _hydrate failed', err)
          fail(FAILURE_TEXT.hydrate, err)
        }
      },

      ...noteActions({
        rpc,
        fail,
        nowIso: () => now().toISOString(),
        lists,
        journal,
        channels,
        uncreated,
        listed: () => get()._hydrated,
      }),

      // A restore replaces the data: nothing typed before it is sent, now or at the next start.
      ...saveControls(channels, { keep: keepUnsaved, drop: () => kept.drop() }),
    }
  })
}
