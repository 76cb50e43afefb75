import { describe, expect, it } from 'vitest'
import { createNoteStore, FAILURE_TEXT, RETRY_DELAYS_MS } from './createNoteStore'
import { note } from './noteFixture'
import type { Folder, Note } from './noteTypes'

interface Pending {
  method: string
  params: Record<string, unknown>
  resolve: (v: unknown) => void
  reject: (e: unknown) => void
}

/**
 * A notes module whose every call waits until the test settles it; the store
 * has loaded `notes` and `folders` as its first list unless `listed` is false.
 */
async function harness(notes: Note[] = [], folders: Folder[] = [], listed = true) {
  const calls: Pending[] = []
  const toasts: string[] = []
  const timers: { f: () => void; ms: number; cancelled: boolean }[] = []
  const store = createNoteStore({
    rpc: (method, params = {}) =>
      new Promise((resolve, reject) => {
        calls.push({ method, params, resolve, reject })
      }),
    toastError: (m) => toasts.push(m),
    now: () => new Date('2025-06-01T12:00:00.000Z'),
    schedule: (f, ms) => {
      const t = { f, ms, cancelled: false }
      timers.push(t)
      return () => {
        t.cancelled = true
      }
    },
    log: { log: () => {}, error: () => {} },
  })
  const flush = () => new Promise((r) => setTimeout(r, 0))
  if (listed) {
    void store.getState()._hydrate()
    calls[0].resolve(notes)
    calls[1].resolve(folders)
    await flush()
    calls.length = 0
  }
  return { store, calls, toasts, timers, flush }
}

type Harness = Awaited<ReturnType<typeof harness>>

const contentOf = (h: Harness, id: string) => h.store.getState().notes.find((n) => n.id === id)?.content

describe('note store: coalesced edits', () => {
  it('keeps one update under way per note and sends only the newest state after it', async () => {
    const h = await harness([note('a'), note('b')])
    const s = h.store.getState()
    void s.updateNote('a', { content: '<p>1</p>' })
    void s.updateNote('a', { content: '<p>12</p>' })
    void s.updateNote('a', { title: 'T' })
    void s.updateNote('a', { content: '<p>123</p>' })
    void s.updateNote('b', { content: '<p>b</p>' })
    await h.flush()
    expect(h.calls.map((c) => [c.method, c.params])).toEqual([
      ['corvane.notes.update', { id: 'a', patch: { content: '<p>1</p>' } }],
      ['corvane.notes.update', { id: 'b', patch: { content: '<p>b</p>' } }],
    ])
    h.calls[0].resolve({})
    await h.flush()
    expect(h.calls[2].params).toEqual({ id: 'a', patch: { content: '<p>123</p>', title: 'T' } })
    h.calls[2].resolve({})
    h.calls[1].resolve({})
    await h.flush()
    expect(h.calls).toHaveLength(3)
    expect(contentOf(h, 'a')).toBe('<p>123</p>')
    expect(h.store.getState().unsaved).toEqual({})
  })

  it('after a failure in the middle keeps and finally stores the newest text', async () => {
    const h = await harness([note('a')])
    const s = h.store.getState()
    void s.updateNote('a', { content: 'x1' })
    await h.flush()
    void s.updateNote('a', { content: 'x12' })
    void s.updateNote('a', { content: 'x123' })
    h.calls[0].reject('rpc[-32603] sqlite: disk I/O error')
    await h.flush()
    // Shown: the newest text, marked as not saved; one toast; a retry is armed.
    expect(contentOf(h, 'a')).toBe('x123')
    expect(h.store.getState().unsaved).toEqual({ a: true })
    expect(h.toasts).toEqual([FAILURE_TEXT.update + 'rpc[-32603] sqlite: disk I/O error'])
    expect(h.timers.map((t) => t.ms)).toEqual([RETRY_DELAYS_MS[0]])
    // The retry sends the newest state, fails again quietly, then succeeds.
    h.timers[0].f()
    await h.flush()
    expect(h.calls[1].params).toEqual({ id: 'a', patch: { content: 'x123' } })
    h.calls[1].reject('rpc[-32603] still')
    await h.flush()
    expect(h.toasts).toHaveLength(1)
    expect(h.timers[1].ms).toBe(RETRY_DELAYS_MS[1])
    // A new keystroke does not wait out the delay.
    void s.updateNote('a', { content: 'x1234' })
    await h.flush()
    expect(h.timers[1].cancelled).toBe(true)
    expect(h.calls[2].params).toEqual({ id: 'a', patch: { content: 'x1234' } })
    h.calls[2].resolve({})
    await h.flush()
    expect(contentOf(h, 'a')).toBe('x1234')
    expect(h.store.getState().unsaved).toEqual({})
    expect(h.calls).toHaveLength(3)
  })

  it('a new note whose create fails keeps what was typed, is marked unsaved and is created again with it', async () => {
    const h = await harness()
    const s = h.store.getState()
    void s.addNote(note('n'))
    void s.updateNote('n', { title: 'typed' })
    await h.flush()
    expect(h.calls.map((c) => c.method)).toEqual(['corvane.notes.create'])
    h.calls[0].reject('rpc[-32603] refused')
    await h.flush()
    expect(h.store.getState().notes.map((n) => [n.id, n.title])).toEqual([['n', 'typed']])
    expect(h.toasts).toEqual([FAILURE_TEXT.add + 'rpc[-32603] refused'])
    expect(h.store.getState().unsaved).toEqual({ n: true })
    expect(h.timers.map((t) => t.ms)).toEqual([RETRY_DELAYS_MS[0]])
    // The retry creates the note whole, with what was typed; failing again it says nothing and waits longer.
    h.timers[0].f()
    await h.flush()
    expect(h.calls[1]).toMatchObject({ method: 'corvane.notes.create', params: { id: 'n', title: 'typed' } })
    h.calls[1].reject('rpc[-32603] still')
    await h.flush()
    expect(h.toasts).toHaveLength(1)
    expect(h.timers[1].ms).toBe(RETRY_DELAYS_MS[1])
    // Typing tries at once, still as the create, now with the new text.
    void s.updateNote('n', { content: '<p>more</p>' })
    await h.flush()
    expect(h.timers[1].cancelled).toBe(true)
    expect(h.calls[2]).toMatchObject({ method: 'corvane.notes.create', params: { id: 'n', title: 'typed', content: '<p>more</p>' } })
    h.calls[2].resolve({ id: 'n' })
    await h.flush()
    expect(h.store.getState().unsaved).toEqual({})
    // Stored now: the next edit is an update of its own key.
    void s.updateNote('n', { title: 'T2' })
    await h.flush()
    expect(h.calls.slice(3).map((c) => [c.method, c.params])).toEqual([['corvane.notes.update', { id: 'n', patch: { title: 'T2' } }]])
  })

  it('a note whose create never succeeds stays, unsaved, until it is deleted', async () => {
    const h = await harness()
    const s = h.store.getState()
    void s.addNote(note('n', { content: '<p>typed</p>' }))
    await h.flush()
    for (let i = 0; i < 6; i++) {
      if (i > 0) h.timers[i - 1].f()
      await h.flush()
      h.calls[i].reject('rpc[-32094] target module corvane.notes not active')
      await h.flush()
    }
    expect(h.calls.every((c) => c.method === 'corvane.notes.create')).toBe(true)
    expect(h.timers.map((t) => t.ms)).toEqual([1000, 3000, 10000, 30000, 30000, 30000])
    expect(h.store.getState().notes.map((n) => n.content)).toEqual(['<p>typed</p>'])
    expect(h.store.getState().unsaved).toEqual({ n: true })
    void s.deleteNote('n', true)
    await h.flush()
    expect(h.calls[6]).toMatchObject({ method: 'corvane.notes.delete', params: { id: 'n', permanent: true } })
    h.calls[6].resolve({ deleted: false })
    await h.flush()
    // Gone, and the create waiting for its retry goes with it.
    expect(h.store.getState().notes).toEqual([])
    expect(h.store.getState().unsaved).toEqual({})
    for (const t of h.timers) if (!t.cancelled) t.f()
    await h.flush()
    expect(h.calls).toHaveLength(7)
  })

  it('a folder add that fails leaves the notes made in it or moved into it meanwhile in no folder, as the module stores them', async () => {
    const h = await harness([note('a'), note('b', { deleted: true, deletedAt: 'x' })])
    const s = h.store.getState()
    void s.addFolder({ id: 'x', name: 'X', icon: '📂' })
    void s.updateNote('a', { folderId: 'x' })
    void s.updateNote('b', { folderId: 'x' })
    void s.addNote(note('n', { folderId: 'x' }))
    await h.flush()
    // The create waits until the folder's add has answered; the moves go at once.
    expect(h.calls.map((c) => c.method)).toEqual(['corvane.notes.add_folder', 'corvane.notes.update', 'corvane.notes.update'])
    // Answered out of order: the moves first, then the add's failure.
    h.calls[2].resolve({})
    h.calls[1].resolve({})
    await h.flush()
    h.calls[0].reject('rpc[-32603] disk full')
    await h.flush()
    const folderOf = () => Object.fromEntries(h.store.getState().notes.map((n) => [n.id, n.folderId]))
    expect(h.store.getState().folders).toEqual([])
    expect(folderOf()).toEqual({ n: null, a: null, b: null })
    expect(h.calls[3]).toMatchObject({ method: 'corvane.notes.create', params: { id: 'n', folderId: null } })
    expect(h.toasts).toEqual([FAILURE_TEXT.addFolder + 'rpc[-32603] disk full'])
    // The view may still stand in the folder: what is made or moved there now goes under no folder too.
    void s.addNote(note('m', { folderId: 'x' }))
    void s.updateNote('a', { folderId: 'x' })
    expect(folderOf()).toMatchObject({ m: null, a: null })
  })

  it('stamps updatedAt, drops the seed key on a title or content edit, and sends nothing for an unknown id', async () => {
    const h = await harness([note('s', { i18nKey: 'guide' })])
    const s = h.store.getState()
    void s.updateNote('s', { folderId: 'work' })
    expect(h.store.getState().notes[0]).toMatchObject({ i18nKey: 'guide', updatedAt: '2025-06-01T12:00:00.000Z' })
    void s.updateNote('s', { title: 'tguide' })
    expect(h.store.getState().notes[0].i18nKey).toBeUndefined()
    void s.updateNote('missing', { title: 'x' })
    await h.flush()
    expect(h.calls.map((c) => c.params.id)).toEqual(['s'])
  })
})

describe('note store: rollbacks', () => {
  const failing = async (act: (h: Harness) => void, method: string) => {
    const h = await harness(
      [note('a', { folderId: 'f' }), note('t', { deleted: true, folderId: 'f', deletedAt: 'x' })],
      [{ id: 'f', name: 'F', icon: '📁' }],
    )
    const before = { notes: h.store.getState().notes, folders: h.store.getState().folders }
    act(h)
    await h.flush()
    const changed = { notes: h.store.getState().notes, folders: h.store.getState().folders }
    expect(h.calls.map((c) => c.method)).toEqual([method])
    h.calls[0].reject('rpc[-32603] boom')
    await h.flush()
    return { h, before, changed }
  }

  it.each([
    ['delete to trash', (h: Harness): void => void h.store.getState().deleteNote('a'), 'corvane.notes.delete', FAILURE_TEXT.delete],
    ['delete for good', (h: Harness): void => void h.store.getState().deleteNote('t', true), 'corvane.notes.delete', FAILURE_TEXT.delete],
    ['restore', (h: Harness): void => void h.store.getState().restoreNote('t'), 'corvane.notes.restore', FAILURE_TEXT.restore],
    ['empty trash', (h: Harness): void => void h.store.getState().emptyTrash(), 'corvane.notes.empty_trash', FAILURE_TEXT.emptyTrash],
    ['delete folder', (h: Harness): void => void h.store.getState().deleteFolder('f'), 'corvane.notes.delete_folder', FAILURE_TEXT.deleteFolder],
    ['update folder', (h: Harness): void => void h.store.getState().updateFolder('f', { name: 'G' }), 'corvane.notes.update_folder', FAILURE_TEXT.updateFolder],
    ['add folder', (h: Harness): void => void h.store.getState().addFolder({ id: 'g', name: 'G', icon: '📂' }), 'corvane.notes.add_folder', FAILURE_TEXT.addFolder],
  ])('%s: changed at once, put back on failure with its toast', async (_name, act, method, text) => {
    const { h, before, changed } = await failing(act, method)
    expect(changed).not.toEqual(before)
    expect({ notes: h.store.getState().notes, folders: h.store.getState().folders }).toEqual(before)
    expect(h.toasts).toEqual([text + 'rpc[-32603] boom'])
  })

  it.each([
    ['move to the trash', (h: Harness): void => void h.store.getState().deleteNote('a')],
    ['restore', (h: Harness): void => void h.store.getState().restoreNote('t')],
    ['empty trash', (h: Harness): void => void h.store.getState().emptyTrash()],
    ['delete folder', (h: Harness): void => void h.store.getState().deleteFolder('f')],
  ])('a failed %s takes back only its own change, not what was stored meanwhile', async (_name, act) => {
    const h = await harness(
      [note('a', { folderId: 'f' }), note('b'), note('gone'), note('t', { deleted: true, folderId: 'f', deletedAt: 'x' })],
      [{ id: 'f', name: 'F', icon: '📁' }],
    )
    const before = h.store.getState()
    act(h)
    const s = h.store.getState()
    void s.updateNote('b', { content: '<p>stored edit</p>' })
    void s.addNote(note('new'))
    void s.deleteNote('gone', true)
    void s.addFolder({ id: 'g', name: 'G', icon: '📂' })
    await h.flush()
    for (const c of h.calls.slice(1)) c.resolve({})
    await h.flush()
    h.calls[0].reject('rpc[-32603] boom')
    await h.flush()
    const after = h.store.getState()
    const byId = (notes: Note[]) => Object.fromEntries(notes.map((n) => [n.id, n]))
    expect(after.notes.map((n) => n.id)).toEqual(['new', 'a', 'b', 't'])
    expect(byId(after.notes).b.content).toBe('<p>stored edit</p>')
    // The failed action's own notes are as they were.
    expect(byId(after.notes).a).toEqual(byId(before.notes).a)
    expect(byId(after.notes).t).toEqual(byId(before.notes).t)
    expect(after.folders.map((f) => f.id)).toEqual(['f', 'g'])
    // The next edit of the stored note carries only its own key.
    void s.updateNote('b', { title: 'T' })
    await h.flush()
    expect(h.calls.at(-1)?.params).toEqual({ id: 'b', patch: { title: 'T' } })
  })

  it('an edit waiting behind a delete for good is sent when the delete fails, and dropped when it is stored', async () => {
    for (const deleted of [false, true]) {
      const h = await harness([note('a')])
      const s = h.store.getState()
      void s.updateNote('a', { content: '<p>1</p>' })
      void s.updateNote('a', { content: '<p>12</p>' })
      void s.deleteNote('a', true)
      await h.flush()
      h.calls[0].resolve({})
      await h.flush()
      expect(h.calls.map((c) => c.method)).toEqual(['corvane.notes.update', 'corvane.notes.delete'])
      if (deleted) h.calls[1].resolve({})
      else h.calls[1].reject('rpc[-32603] boom')
      await h.flush()
      if (deleted) {
        expect(h.calls).toHaveLength(2)
        expect(await s.flush()).toBe(false)
      } else {
        expect(contentOf(h, 'a')).toBe('<p>12</p>')
        expect(h.calls[2].params).toEqual({ id: 'a', patch: { content: '<p>12</p>' } })
      }
    }
  })

  it('a deleted folder leaves its notes, trashed ones too, in no folder', async () => {
    const { changed } = await failing((h) => void h.store.getState().deleteFolder('f'), 'corvane.notes.delete_folder')
    expect(changed.notes.map((n) => n.folderId)).toEqual([null, null])
    expect(changed.folders).toEqual([])
  })
})

describe('note store: loading', () => {
  it('fills both lists from two calls made together, and tries again after a failure', async () => {
    const h = await harness([], [], false)
    void h.store.getState()._hydrate()
    await h.flush()
    expect(h.calls.map((c) => c.method)).toEqual(['corvane.notes.list', 'corvane.notes.list_folders'])
    h.calls[0].resolve([note('a')])
    h.calls[1].reject('rpc[-32094] target inactive')
    await h.flush()
    expect(h.store.getState()._hydrated).toBe(false)
    expect(h.toasts).toEqual([FAILURE_TEXT.hydrate + 'rpc[-32094] target inactive'])
    void h.store.getState()._hydrate()
    await h.flush()
    h.calls[2].resolve([note('a')])
    h.calls[3].resolve([{ id: 'w', name: 'Work', icon: '💼' }])
    await h.flush()
    expect(h.store.getState()).toMatchObject({ _hydrated: true, notes: [note('a')], folders: [{ id: 'w' }] })
  })
})

describe('note store: changes made while the first list loads', () => {
  /** A store still waiting for its first list and folders. */
  async function loading() {
    const h = await harness([], [], false)
    void h.store.getState()._hydrate()
    const [list, folderList] = h.calls
    return { h, list, folderList }
  }
  const ids = (h: Harness) => h.store.getState().notes.map((n) => n.id)
  const reply = [note('r1'), note('r2', { deleted: true }), note('r3')]
  const folders = [{ id: 'w', name: 'Work', icon: '💼' }]

  it.each([
    ['the create answered before the list', true],
    ['the create still under way when the list lands', false],
  ])('a note added and titled keeps its place in front and its title: %s', async (_name, createFirst) => {
    const { h, list, folderList } = await loading()
    const s = h.store.getState()
    void s.addNote(note('new', { title: '' }))
    void s.updateNote('new', { title: 'Typed title' })
    const create = h.calls[2]
    if (createFirst) create.resolve({ id: 'new' })
    await h.flush()
    // The module may already list it (the create came first), with the title not yet saved.
    list.resolve(createFirst ? [note('new', { title: '' }), ...reply] : reply)
    folderList.resolve(folders)
    await h.flush()
    expect(ids(h)).toEqual(['new', 'r1', 'r2', 'r3'])
    expect(h.store.getState().notes[0].title).toBe('Typed title')
    expect(h.store.getState().folders).toEqual(folders)
    if (!createFirst) create.resolve({ id: 'new' })
    await h.flush()
    expect(h.calls.find((c) => c.method === 'corvane.notes.update')?.params).toEqual({ id: 'new', patch: { title: 'Typed title' } })
    expect(h.toasts).toEqual([])
  })

  it('every kind of change made before the reply is laid over it in order', async () => {
    const { h, list, folderList } = await loading()
    const s = h.store.getState()
    void s.addNote(note('a'))
    void s.addNote(note('b'))
    void s.addFolder({ id: 'g', name: 'Garden', icon: '📂' })
    void s.updateNote('a', { folderId: 'g', starred: true })
    void s.deleteNote('b')
    await h.flush()
    for (const c of h.calls.slice(2)) c.resolve({})
    list.resolve(reply)
    folderList.resolve(folders)
    await h.flush()
    const notes = h.store.getState().notes
    expect(ids(h)).toEqual(['b', 'a', 'r1', 'r2', 'r3'])
    expect(notes[0]).toMatchObject({ deleted: true, deletedAt: '2025-06-01T12:00:00.000Z' })
    expect(notes[1]).toMatchObject({ folderId: 'g', starred: true })
    expect(h.store.getState().folders.map((f) => f.id)).toEqual(['w', 'g'])
    // The reply's own notes are its objects, untouched.
    expect(notes.slice(2)).toEqual(reply)
  })

  it.each([
    ['before the list lands', true],
    ['after the list landed', false],
  ])('a failed create keeps its note, marked unsaved, %s', async (_name, failFirst) => {
    const { h, list, folderList } = await loading()
    const s = h.store.getState()
    void s.addNote(note('kept'))
    void s.addNote(note('refused'))
    const [kept, refused] = h.calls.slice(2)
    kept.resolve({})
    if (failFirst) refused.reject('rpc[-32603] refused')
    await h.flush()
    list.resolve(reply)
    folderList.resolve(folders)
    await h.flush()
    if (!failFirst) refused.reject('rpc[-32603] refused')
    await h.flush()
    expect(ids(h)).toEqual(['refused', 'kept', 'r1', 'r2', 'r3'])
    expect(h.store.getState().unsaved).toEqual({ refused: true })
    expect(h.toasts).toEqual([FAILURE_TEXT.add + 'rpc[-32603] refused'])
  })

  it('a list-wide rollback of a change made before the reply keeps the reply and the later changes', async () => {
    const { h, list, folderList } = await loading()
    const s = h.store.getState()
    void s.addNote(note('a', { deleted: true }))
    void s.emptyTrash()
    const [create, empty] = h.calls.slice(2)
    create.resolve({})
    await h.flush()
    list.resolve(reply)
    folderList.resolve(folders)
    await h.flush()
    // The trash, the reply's included, is empty until the module says no.
    expect(ids(h)).toEqual(['r1', 'r3'])
    void s.addNote(note('later'))
    empty.reject('rpc[-32603] busy')
    await h.flush()
    expect(ids(h)).toEqual(['later', 'a', 'r1', 'r2', 'r3'])
    expect(h.toasts).toEqual([FAILURE_TEXT.emptyTrash + 'rpc[-32603] busy'])
    // Once everything has answered, the store is back to its plain rollbacks.
    h.calls[4].resolve({})
    await h.flush()
    void s.deleteNote('r1')
    await h.flush()
    h.calls[5].reject('rpc[-32603] no')
    await h.flush()
    expect(ids(h)).toEqual(['later', 'a', 'r1', 'r2', 'r3'])
  })

  it('a failed first list keeps the local notes, and the next reply is laid under them', async () => {
    const { h, list, folderList } = await loading()
    void h.store.getState().addNote(note('a'))
    const create = h.calls[2]
    list.reject('rpc[-32094] target inactive')
    folderList.resolve(folders)
    await h.flush()
    expect(ids(h)).toEqual(['a'])
    void h.store.getState()._hydrate()
    await h.flush()
    h.calls[3].resolve(reply)
    h.calls[4].resolve(folders)
    await h.flush()
    expect(ids(h)).toEqual(['a', 'r1', 'r2', 'r3'])
    expect(h.store.getState()._hydrated).toBe(true)
    create.resolve({})
    await h.flush()
    expect(ids(h)).toEqual(['a', 'r1', 'r2', 'r3'])
  })
})
