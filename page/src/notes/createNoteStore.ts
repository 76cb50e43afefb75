// The note store: the main window's copy of every note and folder. Its
// parts live beside it: the journal that makes and takes back local changes
// (./noteJournal), the update channel that saves a note's edits one at a
// time and tries a failed one again (./updateChannels), and the actions
// (./noteActions). This file fills the store and wires them together, and
// keeps what could not be saved before a quit for the next start.

import { createStore, type StoreApi } from 'zustand/vanilla'
import { errorText } from '../shared/errorText'
import type { KeptSaves } from '../shared/keptSaves'
import { createJournal, type Change, type Lists } from './noteJournal'
import { FAILURE_TEXT, noteActions, patchedNote, type NoteActions } from './noteActions'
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
  /** Where edits still not saved when the program quits are kept for the next start. */
  kept?: KeptSaves
}

export interface NoteState extends NoteActions {
  notes: Note[]
  folders: Folder[]
  _hydrated: boolean
  /** Ids of notes whose latest edit has not reached the notes module yet. */
  unsaved: Record<string, true>
  _hydrate(): Promise<void>
  /**
   * Sends at once every note edit and create still waiting (a retry
   * included) and settles when each has been answered; true when there was
   * any (the program's quit waits on this). What is still not saved is kept
   * for the next start, before the sends and again after their answers.
   */
  flush(): Promise<boolean>
  /** The notes module answers again: saves waiting out a retry delay are sent at once. */
  resumeSaves(): void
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
  /** Ids of the saves read back at this start that are still kept in page storage. */
  const keptIds = new Set<string>()
  /** The saves kept at the last quit have been taken in (the first list landed). */
  let keptTaken = false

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
      if (!on && keptIds.delete(id)) {
        const left = deps.kept?.read() ?? {}
        delete left[id]
        deps.kept?.write(left)
      }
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
      if (!deps.kept) return
      // Those of the last quit stay kept until the first list has landed and taken them in.
      const saves: Record<string, unknown> = keptTaken ? {} : deps.kept.read()
      for (const [id, patch] of channels.waiting()) {
        const note = get().notes.find((n) => n.id === id)
        if (note) saves[id] = uncreated.has(id) ? { note } : { patch }
      }
      deps.kept.write(saves)
      keptIds.clear()
      for (const id of Object.keys(saves)) keptIds.add(id)
    }

    /**
     * Lays the saves kept at the last quit over the lists about to be shown
     * (before the first list lands they are kept in the journal to be laid
     * over it) and gives the ids to send them for.
     */
    const takeKept = (): [string, NotePatch][] => {
      const out: [string, NotePatch][] = []
      const stamp = now().toISOString()
      for (const [id, value] of Object.entries(deps.kept?.read() ?? {})) {
        const kept = readKeptNote(id, value)
        if (!kept) {
          log.error(`[noteStore] kept save of ${id} unreadable; ignored`)
          continue
        }
        let change: Change
        if ('note' in kept) {
          uncreated.add(id)
          change = (l) => ({ ...l, notes: [kept.note, ...l.notes.filter((n) => n.id !== id)] })
          out.push([id, {}])
        } else {
          change = (l) => ({ ...l, notes: l.notes.map((n) => (n.id === id ? patchedNote(n, kept.patch, stamp) : n)) })
          out.push([id, kept.patch])
        }
        journal.record(change, false)
        keptIds.add(id)
      }
      keptTaken = true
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
          const kept = takeKept()
          set({ ...journal.rebase({ notes, folders }), _hydrated: true })
          log.log(`[noteStore] hydrated ${notes.length} notes, ${folders.length} folders`)
          // A kept edit of a note that is gone is dropped by its channel, and so from page storage.
          for (const [id, patch] of kept) void channels.update(id, patch)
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

      async flush() {
        keepUnsaved()
        const sent = await channels.flush()
        keepUnsaved()
        return sent
      },

      resumeSaves: () => channels.resume(),
      holdSaves: () => channels.hold(),
      releaseSaves: () => channels.release(),
      cancelSaves() {
        channels.cancel()
        // The data was replaced: nothing typed before it is sent, now or at the next start.
        keptIds.clear()
        deps.kept?.write({})
      },
    }
  })
}
