// The note store: the main window's copy of every note and folder. Each
// action changes the copy first, then calls the notes module; a failed call
// puts back what the action changed and raises an error toast.
//
// Edits of one note are the exception. Typing sends one update per
// keystroke, each with the whole text; sent side by side they could arrive
// out of order, and a failed one would roll back newer keystrokes. So each
// note has at most one update under way: changes made meanwhile are merged
// and sent, newest state only, when it returns. A failed update keeps the
// newest local text, marks the note as not saved and is tried again.
//
// The first list can land after the user has already made notes or changed
// them (it takes seconds with thousands of notes). Until it has, and while a
// change made before it is still under way, the lists are kept as the reply
// (or the empty start) with every local change laid over it in order, so a
// late reply never undoes a change made after it was asked for, and a
// failed change is taken back by laying the others over the reply again.

import { createStore, type StoreApi } from 'zustand/vanilla'
import type { Folder, Note, NotePatch } from './noteTypes'

export interface NoteStoreDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>
  toastError: (message: string) => void
  now?: () => Date
  /** Runs `f` after `ms`; gives a cancel function. */
  schedule?: (f: () => void, ms: number) => () => void
  log?: Pick<Console, 'log' | 'error'>
}

export interface NoteState {
  notes: Note[]
  folders: Folder[]
  _hydrated: boolean
  /** Ids of notes whose latest edit has not reached the notes module yet. */
  unsaved: Record<string, true>
  _hydrate(): Promise<void>
  addNote(note: Note): Promise<void>
  updateNote(id: string, patch: NotePatch): Promise<void>
  deleteNote(id: string, permanent?: boolean): Promise<void>
  restoreNote(id: string): Promise<void>
  emptyTrash(): Promise<void>
  addFolder(folder: Folder): Promise<void>
  updateFolder(id: string, patch: Partial<Folder>): Promise<void>
  deleteFolder(id: string): Promise<void>
  /**
   * Sends at once every note edit still waiting (a retry included) and
   * settles when each has been answered and each create under way has
   * settled; true when there was any (the program's quit waits on this).
   */
  flush(): Promise<boolean>
}

export const FAILURE_TEXT = {
  hydrate: '노트 로딩 실패: ',
  add: '노트 저장 실패: ',
  update: '노트 업데이트 실패: ',
  delete: '노트 삭제 실패: ',
  restore: '노트 복구 실패: ',
  emptyTrash: '휴지통 비우기 실패: ',
  addFolder: '폴더 추가 실패: ',
  updateFolder: '폴더 업데이트 실패: ',
  deleteFolder: '폴더 삭제 실패: ',
} as const

/** Waits before each new try of a failed note update, then stays at the last. */
export const RETRY_DELAYS_MS = [1000, 3000, 10000, 30000] as const

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  if (typeof err === 'string') return err
  try {
    return JSON.stringify(err) ?? String(err)
  } catch {
    return String(err)
  }
}

function readList<T>(reply: unknown): T[] {
  if (!Array.isArray(reply)) throw new Error(`unexpected reply: ${errorText(reply)}`)
  return reply.filter((x): x is T => x !== null && typeof x === 'object')
}

/** The page's copy of a patched note: keys laid over, updatedAt stamped, seed text dropped on a title or content edit. */
export function patchedNote(note: Note, patch: NotePatch, nowIso: string): Note {
  const next: Note = { ...note, ...patch, updatedAt: nowIso }
  if ('title' in patch || 'content' in patch) delete next.i18nKey
  return next
}

interface Lists {
  notes: Note[]
  folders: Folder[]
}

/** A local change as a function of the lists, so it can be laid over a later reply. */
type Change = (lists: Lists) => Lists

interface JournalEntry {
  change: Change
  /** Its call has not answered yet. */
  pending: boolean
  failed: boolean
}

interface Journal {
  base: Lists
  entries: JournalEntry[]
}

function replay(journal: Journal): Lists {
  let lists = journal.base
  for (const e of journal.entries) if (!e.failed) lists = e.change(lists)
  return lists
}

const defaultSchedule = (f: () => void, ms: number) => {
  const timer = setTimeout(f, ms)
  return () => clearTimeout(timer)
}

interface Channel {
  /** An update is under way. */
  busy: boolean
  /** Keys changed since the update under way was sent (or since a failure). */
  pending: NotePatch | null
  failures: number
  cancelRetry?: () => void
  /** The run of sends under way, until the channel is idle again. */
  running?: Promise<void>
}

export function createNoteStore(deps: NoteStoreDeps): StoreApi<NoteState> {
  const log = deps.log ?? console
  const now = deps.now ?? (() => new Date())
  const schedule = deps.schedule ?? defaultSchedule
  const fail = (text: string, err: unknown) => deps.toastError(text + errorText(err))
  const channels = new Map<string, Channel>()
  /** Creates under way: an update waits for its note's create. */
  const creating = new Map<string, Promise<unknown>>()

  let journal: Journal | null = null

  return createStore<NoteState>()((set, get) => {
    const lists = (): Lists => ({ notes: get().notes, folders: get().folders })

    const closeJournalWhenSettled = () => {
      if (journal && get()._hydrated && !journal.entries.some((e) => e.pending)) journal = null
    }

    /**
     * Makes a local change. Gives what to call when its module call answers:
     * `settled(ok)`; `undo` takes the change back when no list is being laid
     * over (the store's plain rollback).
     */
    const change = (apply: Change, undo: () => void, awaitsCall = true) => {
      if (!journal && !get()._hydrated) journal = { base: lists(), entries: [] }
      const entry: JournalEntry | null = journal ? { change: apply, pending: awaitsCall, failed: false } : null
      journal?.entries.push(entry!)
      set(apply(lists()))
      return (ok: boolean) => {
        if (!entry || !journal?.entries.includes(entry)) {
          if (!ok) undo()
          return
        }
        entry.pending = false
        entry.failed = !ok
        if (!ok) set(replay(journal))
        closeJournalWhenSettled()
      }
    }

    const markUnsaved = (id: string, on: boolean) =>
      set((s) => {
        if (!!s.unsaved[id] === on) return s
        const unsaved = { ...s.unsaved }
        if (on) unsaved[id] = true
        else delete unsaved[id]
        return { unsaved }
      })

    const start = (id: string, channel: Channel): Promise<void> => {
      const run = send(id, channel)
      channel.running = run
      return run
    }

    const send = async (id: string, channel: Channel): Promise<void> => {
      channel.cancelRetry?.()
      channel.cancelRetry = undefined
      const patch = channel.pending
      channel.pending = null
      if (!patch || !get().notes.some((n) => n.id === id)) {
        channel.busy = false
        channels.delete(id)
        markUnsaved(id, false)
        return
      }
      channel.busy = true
      try {
        const created = creating.get(id)
        if (created) {
          await created.catch(() => undefined)
          // A create that failed took the note away again (and said so): the
          // edits went with it, there is nothing left to save.
          if (!get().notes.some((n) => n.id === id)) {
            channel.pending = null
            channel.busy = false
            channels.delete(id)
            markUnsaved(id, false)
            return
          }
        }
        await deps.rpc('corvane.notes.update', { id, patch })
        channel.failures = 0
        if (channel.pending) return send(id, channel)
        channel.busy = false
        channels.delete(id)
        markUnsaved(id, false)
      } catch (err) {
        // Newer keys win over the failed ones; the text shown stays as it is.
        channel.pending = { ...patch, ...(channel.pending ?? {}) }
        channel.busy = false
        if (channel.failures === 0) fail(FAILURE_TEXT.update, err)
        const delay = RETRY_DELAYS_MS[Math.min(channel.failures, RETRY_DELAYS_MS.length - 1)]
        channel.failures++
        markUnsaved(id, true)
        channel.cancelRetry = schedule(() => {
          channel.cancelRetry = undefined
          if (!channel.busy) void start(id, channel)
        }, delay)
      }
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
          if (journal) {
            journal.base = { notes, folders }
            set({ ...replay(journal), _hydrated: true })
            closeJournalWhenSettled()
          } else {
            set({ notes, folders, _hydrated: true })
          }
          log.log(`[noteStore] hydrated ${notes.length} notes, ${folders.length} folders`)
        } catch (err) {
          log.error('[noteStore] _hydrate failed', err)
          fail(FAILURE_TEXT.hydrate, err)
        }
      },

      async addNote(note) {
        const settled = change(
          (l) => ({ ...l, notes: [note, ...l.notes.filter((n) => n.id !== note.id)] }),
          () => set((s) => ({ notes: s.notes.filter((n) => n.id !== note.id) })),
        )
        const call = deps.rpc('corvane.notes.create', { ...note })
        creating.set(note.id, call)
        try {
          await call
          settled(true)
        } catch (err) {
          settled(false)
          fail(FAILURE_TEXT.add, err)
        } finally {
          if (creating.get(note.id) === call) creating.delete(note.id)
        }
      },

      async updateNote(id, patch) {
        if (!get().notes.some((n) => n.id === id)) return
        const stamp = now().toISOString()
        // Never taken back: a failed update keeps the text and is tried again.
        change(
          (l) => ({ ...l, notes: l.notes.map((n) => (n.id === id ? patchedNote(n, patch, stamp) : n)) }),
          () => undefined,
          false,
        )
        let channel = channels.get(id)
        if (!channel) {
          channel = { busy: false, pending: null, failures: 0 }
          channels.set(id, channel)
        }
        channel.pending = { ...(channel.pending ?? {}), ...patch }
        // A new edit tries again at once instead of waiting out a retry delay.
        if (!channel.busy) await start(id, channel)
      },

      async deleteNote(id, permanent = false) {
        const before = get().notes
        const stamp = now().toISOString()
        const settled = change(
          (l) => ({
            ...l,
            notes: permanent
              ? l.notes.filter((n) => n.id !== id)
              : l.notes.map((n) => (n.id === id ? { ...n, deleted: true, deletedAt: stamp } : n)),
          }),
          () => set({ notes: before }),
        )
        try {
          await deps.rpc('corvane.notes.delete', { id, permanent })
          settled(true)
        } catch (err) {
          settled(false)
          fail(FAILURE_TEXT.delete, err)
        }
      },

      async restoreNote(id) {
        const before = get().notes
        const settled = change(
          (l) => ({ ...l, notes: l.notes.map((n) => (n.id === id ? { ...n, deleted: false, deletedAt: null } : n)) }),
          () => set({ notes: before }),
        )
        try {
          await deps.rpc('corvane.notes.restore', { id })
          settled(true)
        } catch (err) {
          settled(false)
          fail(FAILURE_TEXT.restore, err)
        }
      },

      async emptyTrash() {
        const before = get().notes
        const settled = change(
          (l) => ({ ...l, notes: l.notes.filter((n) => !n.deleted) }),
          () => set({ notes: before }),
        )
        try {
          await deps.rpc('corvane.notes.empty_trash', {})
          settled(true)
        } catch (err) {
          settled(false)
          fail(FAILURE_TEXT.emptyTrash, err)
        }
      },

      async addFolder(folder) {
        const settled = change(
          (l) => ({ ...l, folders: [...l.folders.filter((f) => f.id !== folder.id), folder] }),
          () => set((s) => ({ folders: s.folders.filter((f) => f.id !== folder.id) })),
        )
        try {
          await deps.rpc('corvane.notes.add_folder', { ...folder })
          settled(true)
        } catch (err) {
          settled(false)
          fail(FAILURE_TEXT.addFolder, err)
        }
      },

      async updateFolder(id, patch) {
        const before = get().folders.find((f) => f.id === id)
        if (!before) return
        const settled = change(
          (l) => ({ ...l, folders: l.folders.map((f) => (f.id === id ? { ...f, ...patch } : f)) }),
          () => set((s) => ({ folders: s.folders.map((f) => (f.id === id ? before : f)) })),
        )
        try {
          await deps.rpc('corvane.notes.update_folder', { id, patch })
          settled(true)
        } catch (err) {
          settled(false)
          fail(FAILURE_TEXT.updateFolder, err)
        }
      },

      async flush() {
        if (channels.size === 0 && creating.size === 0) return false
        await Promise.all([...creating.values()].map((call) => call.catch(() => undefined)))
        await Promise.all(
          [...channels.entries()].map(([id, channel]) => (channel.busy ? channel.running : start(id, channel))),
        )
        return true
      },

      async deleteFolder(id) {
        const { folders, notes } = get()
        const settled = change(
          (l) => ({
            folders: l.folders.filter((f) => f.id !== id),
            notes: l.notes.map((n) => (n.folderId === id ? { ...n, folderId: null } : n)),
          }),
          () => set({ folders, notes }),
        )
        try {
          await deps.rpc('corvane.notes.delete_folder', { id })
          settled(true)
        } catch (err) {
          settled(false)
          fail(FAILURE_TEXT.deleteFolder, err)
        }
      },
    }
  })
}
