import { beforeEach, describe, expect, it } from 'vitest'
import { keptSaves } from '../shared/keptSaves'
import { createNoteStore } from './createNoteStore'
import { note } from './noteFixture'
import type { Note } from './noteTypes'

interface Pending {
  method: string
  params: Record<string, unknown>
  resolve: (v: unknown) => void
  reject: (e: unknown) => void
}

/** A notes module whose every call waits until the test settles it; retries are only recorded. */
async function harness(notes: Note[]) {
  const calls: Pending[] = []
  const retries: { ms: number; cancelled: boolean }[] = []
  const store = createNoteStore({
    rpc: (method, params = {}) => new Promise((resolve, reject) => calls.push({ method, params, resolve, reject })),
    toastError: () => {},
    schedule: (_f, ms) => {
      const t = { ms, cancelled: false }
      retries.push(t)
      return () => {
        t.cancelled = true
      }
    },
    log: { log: () => {}, error: () => {} },
  })
  const tick = () => new Promise((r) => setTimeout(r, 0))
  void store.getState()._hydrate()
  calls[0].resolve(notes)
  calls[1].resolve([])
  await tick()
  calls.length = 0
  return { store, calls, retries, tick }
}

/** Resolves to 'settled' once `p` has settled, or 'waiting' while it has not. */
async function state(p: Promise<unknown>, tick: () => Promise<unknown>) {
  let done = false
  void p.then(() => (done = true))
  await tick()
  return done ? 'settled' : 'waiting'
}

describe('note store: flush before quit', () => {
  it('settles only after the edit under way and the one typed behind it have been answered', async () => {
    const h = await harness([note('a')])
    const s = h.store.getState()
    void s.updateNote('a', { content: '<p>1</p>' })
    void s.updateNote('a', { content: '<p>12</p>' })
    const flushed = s.flush()
    expect(await state(flushed, h.tick)).toBe('waiting')
    h.calls[0].resolve({})
    await h.tick()
    expect(h.calls[1].params).toEqual({ id: 'a', patch: { content: '<p>12</p>' } })
    expect(await state(flushed, h.tick)).toBe('waiting')
    h.calls[1].resolve({})
    expect(await flushed).toBe(true)
    expect(await s.flush()).toBe(false)
  })

  it('sends an edit waiting for its retry at once instead of after the delay', async () => {
    const h = await harness([note('a')])
    const s = h.store.getState()
    void s.updateNote('a', { content: '<p>kept</p>' })
    h.calls[0].reject('rpc[-32000] busy')
    await h.tick()
    expect(h.retries).toEqual([{ ms: 1000, cancelled: false }])
    const flushed = s.flush()
    await h.tick()
    expect(h.retries[0].cancelled).toBe(true)
    expect(h.calls.map((c) => c.params)).toEqual([
      { id: 'a', patch: { content: '<p>kept</p>' } },
      { id: 'a', patch: { content: '<p>kept</p>' } },
    ])
    h.calls[1].resolve({})
    expect(await flushed).toBe(true)
    expect(h.store.getState().unsaved).toEqual({})
  })

  it('waits for a note being created and then for its first edit', async () => {
    const h = await harness([])
    const s = h.store.getState()
    void s.addNote(note('n'))
    void s.updateNote('n', { content: '<p>first</p>' })
    const flushed = s.flush()
    expect(await state(flushed, h.tick)).toBe('waiting')
    h.calls[0].resolve({})
    await h.tick()
    expect(h.calls[1]).toMatchObject({ method: 'corvane.notes.update', params: { id: 'n' } })
    h.calls[1].resolve({})
    expect(await flushed).toBe(true)
  })

  it('a hold sends nothing, not even an edit whose create answers meanwhile, until it is released', async () => {
    const h = await harness([note('a')])
    const s = h.store.getState()
    void s.addNote(note('n'))
    void s.updateNote('n', { content: '<p>n</p>' })
    void s.updateNote('a', { content: '<p>1</p>' })
    void s.updateNote('a', { content: '<p>12</p>' })
    const held = s.holdSaves()
    expect(await state(held, h.tick)).toBe('waiting')
    h.calls[0].resolve({})
    h.calls[1].resolve({})
    await h.tick()
    expect(await state(held, h.tick)).toBe('settled')
    void s.updateNote('a', { content: '<p>123</p>' })
    await h.tick()
    expect(h.calls.map((c) => c.method)).toEqual(['corvane.notes.create', 'corvane.notes.update'])
    s.releaseSaves()
    await h.tick()
    expect(h.calls.slice(2).map((c) => c.params)).toEqual([
      { id: 'n', patch: { content: '<p>n</p>' } },
      { id: 'a', patch: { content: '<p>123</p>' } },
    ])
  })
})

describe('note store: saves kept over a quit', () => {
  const KEY = 'test-unsaved-notes'
  const kept = () => keptSaves(KEY, () => localStorage, { error: () => {} })
  const storedKept = () => JSON.parse(localStorage.getItem(KEY) ?? 'null')

  /** One start of the program: a store over page storage whose module answers by hand. */
  async function start(notes: Note[]) {
    const calls: Pending[] = []
    const retries: { f: () => void; ms: number; cancelled: boolean }[] = []
    const store = createNoteStore({
      rpc: (method, params = {}) => new Promise((resolve, reject) => calls.push({ method, params, resolve, reject })),
      toastError: () => {},
      now: () => new Date('2025-06-01T12:00:00.000Z'),
      schedule: (f, ms) => {
        const t = { f, ms, cancelled: false }
        retries.push(t)
        return () => {
          t.cancelled = true
        }
      },
      log: { log: () => {}, error: () => {} },
      kept: kept(),
    })
    const tick = () => new Promise((r) => setTimeout(r, 0))
    // Every state the page was shown once the store was filled.
    const shown: Note[][] = []
    store.subscribe((s) => {
      if (s._hydrated) shown.push(s.notes)
    })
    void store.getState()._hydrate()
    calls[0].resolve(notes)
    calls[1].resolve([])
    await tick()
    calls.splice(0, 2)
    return { store, calls, retries, tick, shown }
  }

  beforeEach(() => localStorage.clear())

  it('an edit and a new note still failing at quit are kept, shown at the next start and stored then', async () => {
    let h = await start([note('a', { content: '<p>old</p>' })])
    const s = h.store.getState()
    void s.updateNote('a', { content: '<p>typed</p>' })
    void s.addNote(note('n', { content: '<p>new</p>' }))
    const fails = async () => {
      await h.tick()
      for (const c of h.calls.splice(0)) c.reject('rpc[-32094] target module corvane.notes not active')
      await h.tick()
    }
    await fails()
    const flushed = s.flush()
    // Kept before the saves are sent again: a quit that cannot wait for their answers loses nothing.
    expect(Object.keys(storedKept())).toEqual(['a', 'n'])
    await fails()
    expect(await flushed).toBe(true)
    expect(storedKept()).toEqual({
      a: { patch: { content: '<p>typed</p>' } },
      n: { note: note('n', { content: '<p>new</p>' }) },
    })

    // The next start: the module still holds the old text and no new note.
    h = await start([note('a', { content: '<p>old</p>' })])
    expect(h.shown[0].map((n) => [n.id, n.content])).toEqual([
      ['n', '<p>new</p>'],
      ['a', '<p>typed</p>'],
    ])
    expect(h.calls.map((c) => [c.method, c.params.id])).toEqual([
      ['corvane.notes.update', 'a'],
      ['corvane.notes.create', 'n'],
    ])
    expect(h.calls[0].params.patch).toEqual({ content: '<p>typed</p>' })
    h.calls[0].resolve({})
    await h.tick()
    expect(Object.keys(storedKept())).toEqual(['n'])
    h.calls[1].resolve({})
    await h.tick()
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(h.store.getState().unsaved).toEqual({})
  })

  it.each([
    ['text that is no JSON', '{"a":'],
    ['a list', '[1,2]'],
    ['a patch with a key of the wrong type', JSON.stringify({ a: { patch: { content: 7 } } })],
    ['a patch with a key no edit has', JSON.stringify({ a: { patch: { deleted: true } } })],
    ['a note under another id', JSON.stringify({ x: { note: note('y') } })],
    ['a note without its text', JSON.stringify({ x: { note: { ...note('x'), content: undefined } } })],
    ['neither', JSON.stringify({ a: 'text' })],
  ])('kept saves that are not readable (%s) are left out; the module list shows as it is', async (_name, text) => {
    localStorage.setItem(KEY, text)
    const h = await start([note('a', { content: '<p>stored</p>' })])
    expect(h.store.getState().notes).toEqual([note('a', { content: '<p>stored</p>' })])
    expect(h.calls).toEqual([])
  })

  it('kept saves outlast a start whose first list failed, and a quit then; the next list takes them in', async () => {
    const keptText = JSON.stringify({ a: { patch: { content: '<p>typed</p>' } } })
    localStorage.setItem(KEY, keptText)
    const calls: Pending[] = []
    const store = createNoteStore({
      rpc: (method, params = {}) => new Promise((resolve, reject) => calls.push({ method, params, resolve, reject })),
      toastError: () => {},
      log: { log: () => {}, error: () => {} },
      kept: kept(),
    })
    const tick = () => new Promise((r) => setTimeout(r, 0))
    void store.getState()._hydrate()
    calls[0].reject('rpc[-32094] target module corvane.notes not active')
    calls[1].resolve([])
    await tick()
    expect(await store.getState().flush()).toBe(false)
    expect(localStorage.getItem(KEY)).toBe(keptText)
    void store.getState()._hydrate()
    calls[2].resolve([note('a')])
    calls[3].resolve([])
    await tick()
    expect(store.getState().notes[0].content).toBe('<p>typed</p>')
    expect(calls[4].params).toEqual({ id: 'a', patch: { content: '<p>typed</p>' } })
  })

  it('a restore drops the kept saves: nothing typed before it is sent at the next start', async () => {
    const h = await start([note('a')])
    void h.store.getState().updateNote('a', { content: '<p>typed</p>' })
    await h.tick()
    h.calls[0].reject('rpc[-32094] off')
    void h.store.getState().flush()
    await h.tick()
    expect(storedKept()).not.toBeNull()
    h.store.getState().cancelSaves()
    expect(localStorage.getItem(KEY)).toBeNull()
  })

  it('a save waiting out its retry is sent at once when the module answers another call, or is switched on', async () => {
    const h = await start([note('a'), note('b')])
    const s = h.store.getState()
    void s.updateNote('a', { content: '<p>typed</p>' })
    await h.tick()
    h.calls[0].reject('rpc[-32094] off')
    await h.tick()
    expect(h.retries.map((r) => [r.ms, r.cancelled])).toEqual([[1000, false]])
    // Another call answers: the module is back.
    void s.updateNote('b', { starred: true })
    await h.tick()
    h.calls[1].resolve({})
    await h.tick()
    expect(h.retries[0].cancelled).toBe(true)
    expect(h.calls[2].params).toEqual({ id: 'a', patch: { content: '<p>typed</p>' } })
    // Failing again it waits longer; the module switched on sends it at once.
    h.calls[2].reject('rpc[-32094] off')
    await h.tick()
    expect(h.retries[1]).toMatchObject({ ms: 3000, cancelled: false })
    s.resumeSaves()
    await h.tick()
    expect(h.retries[1].cancelled).toBe(true)
    expect(h.calls[3].params).toEqual({ id: 'a', patch: { content: '<p>typed</p>' } })
  })
})
