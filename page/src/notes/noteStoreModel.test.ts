// The note store against a model of the notes module, over many random runs:
// actions of every kind, calls that fail, replies held and given back in any
// order, retries fired at any time, the first list landing anywhere among
// them. Once every reply has settled, the page must show what the module holds.
import { describe, expect, it } from 'vitest'
import { createNoteStore } from './createNoteStore'
import { note } from './noteFixture'
import type { Folder, Note, NotePatch } from './noteTypes'

function random(seed: number) {
  let a = seed >>> 0
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  return {
    next,
    int: (n: number) => Math.floor(next() * n),
    pick<T>(xs: readonly T[]): T | undefined {
      return xs.length ? xs[Math.floor(next() * xs.length)] : undefined
    },
  }
}

/**
 * The notes module: applies each call as it arrives, in order, unless the
 * call fails. A note keeps its folder only when that folder is stored.
 */
class Module {
  notes = new Map<string, Note>()
  folders = new Map<string, Folder>()

  private stored(n: Note): Note {
    return n.folderId != null && !this.folders.has(n.folderId) ? { ...n, folderId: null } : n
  }

  apply(method: string, p: Record<string, unknown>): unknown {
    const id = p.id as string
    switch (method) {
      case 'corvane.notes.list':
        return [...this.notes.values()].map((n) => ({ ...n }))
      case 'corvane.notes.list_folders':
        return [...this.folders.values()].map((f) => ({ ...f }))
      case 'corvane.notes.create':
        this.notes.set(id, this.stored({ ...(p as unknown as Note) }))
        return { id }
      case 'corvane.notes.update': {
        const n = this.notes.get(id)
        if (!n) throw 'rpc[-32602] note not found'
        this.notes.set(id, this.stored({ ...n, ...(p.patch as NotePatch) }))
        return {}
      }
      case 'corvane.notes.delete': {
        const n = this.notes.get(id)
        if (p.permanent) this.notes.delete(id)
        else if (n) this.notes.set(id, { ...n, deleted: true, deletedAt: 'x' })
        return {}
      }
      case 'corvane.notes.restore': {
        const n = this.notes.get(id)
        if (n) this.notes.set(id, { ...n, deleted: false, deletedAt: null })
        return {}
      }
      case 'corvane.notes.empty_trash':
        for (const [k, n] of this.notes) if (n.deleted) this.notes.delete(k)
        return {}
      case 'corvane.notes.add_folder':
        this.folders.set(id, { ...(p as unknown as Folder) })
        return {}
      case 'corvane.notes.update_folder': {
        const f = this.folders.get(id)
        if (f) this.folders.set(id, { ...f, ...(p.patch as Partial<Folder>) })
        return {}
      }
      case 'corvane.notes.delete_folder':
        this.folders.delete(id)
        for (const [k, n] of this.notes) if (n.folderId === id) this.notes.set(k, { ...n, folderId: null })
        return {}
    }
    throw `rpc[-32601] method not found: ${method}`
  }
}

/** The host's next turn, after every promise settled so far has run (the page's types know no setImmediate). */
const nextTurn = (globalThis as unknown as { setImmediate: (f: (v?: unknown) => void) => void }).setImmediate

const shownNotes = (notes: Iterable<Note>) =>
  [...notes]
    .map((n) => ({ id: n.id, title: n.title, content: n.content, folderId: n.folderId, starred: n.starred, pinned: n.pinned, deleted: n.deleted }))
    .sort((a, b) => a.id.localeCompare(b.id))
const shownFolders = (folders: Iterable<Folder>) => [...folders].map((f) => ({ ...f })).sort((a, b) => a.id.localeCompare(b.id))

async function run(seed: number, steps: number) {
  const rnd = random(seed)
  const module = new Module()
  for (const n of [note('m1'), note('m2', { folderId: 'f1' }), note('m3', { deleted: true, folderId: 'f1' }), note('m4', { deleted: true })])
    module.notes.set(n.id, n)
  module.folders.set('f1', { id: 'f1', name: 'One', icon: '📁' })

  let failRate = 0.3
  const held: { settle: () => void }[] = []
  const timers: { f: () => void; cancelled: boolean }[] = []
  const store = createNoteStore({
    rpc: (method, params = {}) =>
      new Promise((resolve, reject) => {
        // The module takes the call as it arrives; its answer is held.
        let outcome: { ok: true; value: unknown } | { ok: false; err: unknown }
        if (rnd.next() < failRate) outcome = { ok: false, err: 'rpc[-32094] target module corvane.notes not active' }
        else {
          try {
            outcome = { ok: true, value: module.apply(method, params) }
          } catch (err) {
            outcome = { ok: false, err }
          }
        }
        held.push({ settle: () => (outcome.ok ? resolve(outcome.value) : reject(outcome.err)) })
      }),
    toastError: () => {},
    schedule: (f) => {
      const t = { f, cancelled: false }
      timers.push(t)
      return () => {
        t.cancelled = true
      }
    },
    log: { log: () => {}, error: () => {} },
  })
  // Lets every answer given so far run through the store's awaits.
  const tick = () => new Promise((r) => nextTurn(r))
  const s = () => store.getState()
  let made = 0
  const answerOne = () => {
    const i = rnd.int(held.length)
    held.splice(i, 1)[0]?.settle()
  }
  const fireOne = () => {
    const live = timers.filter((t) => !t.cancelled)
    const t = rnd.pick(live)
    if (!t) return
    t.cancelled = true
    t.f()
  }

  const hydrate = () => void s()._hydrate()
  hydrate()
  for (let step = 0; step < steps; step++) {
    const roll = rnd.int(10)
    const ids = s().notes.map((n) => n.id)
    const trashed = s().notes.filter((n) => n.deleted).map((n) => n.id)
    const folders = s().folders.map((f) => f.id)
    if (roll < 3) answerOne()
    else if (roll === 3) fireOne()
    else {
      switch (rnd.int(11)) {
        case 0:
          void s().addNote(note(`n${++made}`, { folderId: rnd.pick(folders) ?? null }))
          break
        case 1:
        case 2: {
          const id = rnd.pick(ids)
          const patches: NotePatch[] = [
            { content: `<p>${seed}-${step}</p>` },
            { title: `T${step}` },
            { starred: rnd.next() < 0.5 },
            { pinned: true },
            { folderId: rnd.pick(folders) ?? null },
          ]
          if (id) void s().updateNote(id, rnd.pick(patches)!)
          break
        }
        case 3:
          if (ids.length) void s().deleteNote(rnd.pick(ids)!, rnd.next() < 0.3)
          break
        case 4:
          if (trashed.length) void s().restoreNote(rnd.pick(trashed)!)
          break
        case 5:
          void s().emptyTrash()
          break
        case 6:
          // A new folder's id is never one the module holds already, as a fresh id never is.
          void s().addFolder({ id: `new-f${++made}`, name: `F${made}`, icon: '📂' })
          break
        case 7:
          if (folders.length) void s().updateFolder(rnd.pick(folders)!, { name: `G${step}` })
          break
        case 8:
          if (folders.length) void s().deleteFolder(rnd.pick(folders)!)
          break
        case 9:
          if (!s()._hydrated && held.length === 0) hydrate()
          break
        case 10:
          failRate = failRate > 0 ? 0 : 0.4
          break
      }
    }
    await tick()
  }

  // The module is well again; every reply and retry is given until nothing is left.
  failRate = 0
  for (let round = 0; round < 1000 && (held.length || timers.some((t) => !t.cancelled) || !s()._hydrated); round++) {
    if (held.length) answerOne()
    else if (!s()._hydrated) hydrate()
    else fireOne()
    await tick()
  }
  return { module, state: s() }
}

describe('note store: against a model of the notes module', () => {
  it('once every reply has settled, shows exactly what the module holds, whatever failed in between', async () => {
    for (let seed = 1; seed <= 300; seed++) {
      const { module, state } = await run(seed, 40)
      const context = `seed ${seed}`
      expect(state._hydrated, context).toBe(true)
      expect(shownNotes(state.notes), context).toEqual(shownNotes(module.notes.values()))
      expect(shownFolders(state.folders), context).toEqual(shownFolders(module.folders.values()))
      expect(state.unsaved, context).toEqual({})
    }
  }, 60000)
})
