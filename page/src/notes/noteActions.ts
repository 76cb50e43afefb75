// The note store's actions. Each changes the page's lists through the
// journal first, then calls the notes module; a failed call takes back its
// own change (the journal's one rollback) and raises an error toast. A new
// note and the edits of a note go through its update channel instead and are
// never taken back: a create that fails keeps the note and what was typed
// into it, marked as not saved, and is tried again like a failed edit.
import type { Journal, Lists } from './noteJournal'
import type { Folder, Note, NotePatch } from './noteTypes'
import type { UpdateChannels } from '../shared/updateChannels'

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

export interface NoteActions {
  addNote(note: Note): Promise<void>
  updateNote(id: string, patch: NotePatch): Promise<void>
  deleteNote(id: string, permanent?: boolean): Promise<void>
  restoreNote(id: string): Promise<void>
  emptyTrash(): Promise<void>
  addFolder(folder: Folder): Promise<void>
  updateFolder(id: string, patch: Partial<Folder>): Promise<void>
  deleteFolder(id: string): Promise<void>
}

export interface NoteActionDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>
  fail: (text: string, err: unknown) => void
  nowIso: () => string
  lists: () => Lists
  journal: Journal
  channels: UpdateChannels<NotePatch>
  /** Ids of notes the module has not stored yet: their channel's next save is their create. */
  uncreated: Set<string>
  /** The first lists have landed, so the page's folders are the module's. */
  listed: () => boolean
}

/** The page's copy of a patched note: keys laid over, updatedAt stamped, seed text dropped on a title or content edit. */
export function patchedNote(note: Note, patch: NotePatch, nowIso: string): Note {
  const next: Note = { ...note, ...patch, updatedAt: nowIso }
  if ('title' in patch || 'content' in patch) delete next.i18nKey
  return next
}

/** Notes under a folder that the module does not hold go under no folder, as the module stores them. */
function withoutFolder(id: string): (l: Lists) => Lists {
  return (l) =>
    l.folders.some((f) => f.id === id)
      ? l
      : { ...l, notes: l.notes.map((n) => (n.folderId === id ? { ...n, folderId: null } : n)) }
}

export function noteActions(deps: NoteActionDeps): NoteActions {
  const { rpc, journal } = deps

  // The notes module keeps a note's folder only when that folder is stored,
  // and stores the note under no folder otherwise; the page does the same
  // with a folder it does not hold (one whose add failed), so the note is
  // shown where the module keeps it.
  const knownFolder = (folderId: string | null | undefined) =>
    folderId == null || !deps.listed() || deps.lists().folders.some((f) => f.id === folderId) ? folderId : null

  /** Makes the change, calls the module, and takes the change back when the call fails. */
  const act = async (change: (l: Lists) => Lists, method: string, params: Record<string, unknown>, failure: string) => {
    const settled = journal.record(change)
    try {
      await rpc(method, params)
      settled(true)
    } catch (err) {
      settled(false)
      deps.fail(failure, err)
    }
  }

  return {
    async addNote(given) {
      const note = { ...given, folderId: knownFolder(given.folderId) ?? null }
      journal.record((l) => ({ ...l, notes: [note, ...l.notes.filter((n) => n.id !== note.id)] }), false)
      deps.uncreated.add(note.id)
      await deps.channels.update(note.id, {})
    },

    async updateNote(id, given) {
      if (!deps.lists().notes.some((n) => n.id === id)) return
      const patch = 'folderId' in given ? { ...given, folderId: knownFolder(given.folderId) } : given
      const stamp = deps.nowIso()
      // Never taken back: a failed update keeps the text and is tried again.
      journal.record((l) => ({ ...l, notes: l.notes.map((n) => (n.id === id ? patchedNote(n, patch, stamp) : n)) }), false)
      await deps.channels.update(id, patch)
    },

    deleteNote(id, permanent = false) {
      const stamp = deps.nowIso()
      return act(
        (l) => ({
          ...l,
          notes: permanent
            ? l.notes.filter((n) => n.id !== id)
            : l.notes.map((n) => (n.id === id ? { ...n, deleted: true, deletedAt: stamp } : n)),
        }),
        'corvane.notes.delete',
        { id, permanent },
        FAILURE_TEXT.delete,
      )
    },

    restoreNote(id) {
      return act(
        (l) => ({ ...l, notes: l.notes.map((n) => (n.id === id ? { ...n, deleted: false, deletedAt: null } : n)) }),
        'corvane.notes.restore',
        { id },
        FAILURE_TEXT.restore,
      )
    },

    emptyTrash() {
      return act((l) => ({ ...l, notes: l.notes.filter((n) => !n.deleted) }), 'corvane.notes.empty_trash', {}, FAILURE_TEXT.emptyTrash)
    },

    async addFolder(folder) {
      const settled = journal.record((l) => ({ ...l, folders: [...l.folders.filter((f) => f.id !== folder.id), folder] }))
      try {
        await rpc('corvane.notes.add_folder', { ...folder })
        settled(true)
      } catch (err) {
        // Notes made in the folder or moved into it meanwhile were stored under
        // no folder; laid over the lists before the add is taken back, so a
        // note's create sent once the add has answered carries no folder.
        journal.record(withoutFolder(folder.id), false)
        settled(false)
        deps.fail(FAILURE_TEXT.addFolder, err)
      }
    },

    async updateFolder(id, patch) {
      if (!deps.lists().folders.some((f) => f.id === id)) return
      return act(
        (l) => ({ ...l, folders: l.folders.map((f) => (f.id === id ? { ...f, ...patch } : f)) }),
        'corvane.notes.update_folder',
        { id, patch },
        FAILURE_TEXT.updateFolder,
      )
    },

    deleteFolder(id) {
      return act(
        (l) => ({
          folders: l.folders.filter((f) => f.id !== id),
          notes: l.notes.map((n) => (n.folderId === id ? { ...n, folderId: null } : n)),
        }),
        'corvane.notes.delete_folder',
        { id },
        FAILURE_TEXT.deleteFolder,
      )
    },
  }
}
