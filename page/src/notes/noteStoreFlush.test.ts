import { describe, expect, it } from 'vitest'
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
