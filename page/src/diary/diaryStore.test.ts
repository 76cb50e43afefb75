import { describe, expect, it } from 'vitest'
import { createDiaryStore, PASSWORD_MASK, type DiaryEntry, type DiaryStoreDeps } from './createDiaryStore'

type Handler = (p: Record<string, unknown>) => unknown

/** A fake diary module: answers from a handler table; every call is recorded. */
function harness(handlers: Record<string, Handler> = {}) {
  const calls: [string, Record<string, unknown>][] = []
  const toasts: string[] = []
  let clock = 1000
  const deps: DiaryStoreDeps = {
    rpc: async (method, params = {}) => {
      calls.push([method, params])
      const h = handlers[method]
      if (!h) throw 'rpc[-32601] method not found: ' + method
      return h(params)
    },
    toastError: (m) => toasts.push(m),
    now: () => clock++,
    log: { log: () => {}, error: () => {} },
  }
  return { store: createDiaryStore(deps), calls, toasts, handlers }
}

const entry = (date: string, content: string, extra: Partial<DiaryEntry> = {}): DiaryEntry => ({
  id: `entry-${date}`,
  date,
  content,
  mood: 'neutral',
  ...extra,
})

const loaded = (entries: DiaryEntry[], hasPassword = false, unlocked = true): Record<string, Handler> => ({
  'corvane.diary.list': () => entries,
  'corvane.diary.has_password': () => ({ has_password: hasPassword }),
  'corvane.diary.is_unlocked': () => ({ unlocked }),
})

/** A reply the test settles by hand. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

describe('diary store: loading', () => {
  it('a failed load keeps the diary unknown, writes nothing, and a retry recovers', async () => {
    let failing = true
    const h = harness({
      ...loaded([entry('2025-01-02', '<p>kept</p>')], true, false),
      'corvane.diary.is_unlocked': () => {
        if (failing) throw 'rpc[-32094] target module corvane.diary not active'
        return { unlocked: false }
      },
    })
    await h.store.getState()._hydrate()
    let s = h.store.getState()
    expect(s._hydrated).toBe(false)
    expect(s.loadError).toBe('rpc[-32094] target module corvane.diary not active')
    expect(s.entries).toEqual([])
    expect(s.isUnlocked).toBe(false)
    expect(h.toasts).toEqual(['다이어리 로딩 실패: rpc[-32094] target module corvane.diary not active'])

    s.addOrUpdateEntry('2025-01-02', '')
    expect(h.calls.filter(([m]) => m === 'corvane.diary.upsert')).toEqual([])

    failing = false
    await h.store.getState()._hydrate()
    s = h.store.getState()
    expect(s._hydrated).toBe(true)
    expect(s.loadError).toBeNull()
    expect(s.password).toBe(PASSWORD_MASK)
    expect(s.isUnlocked).toBe(false)
    expect(s.entries.map((e) => e.content)).toEqual(['<p>kept</p>'])
  })
})

describe('diary store: saving', () => {
  it('a new date goes in front with the neutral mood and sends only date and content', async () => {
    const h = harness({ ...loaded([entry('2025-01-01', 'a')]), 'corvane.diary.upsert': (p) => entry(String(p.date), String(p.content)) })
    await h.store.getState()._hydrate()
    h.store.getState().addOrUpdateEntry('2025-02-01', '<p>hi</p>')
    expect(h.store.getState().entries[0]).toEqual({ id: '1000', date: '2025-02-01', content: '<p>hi</p>', mood: 'neutral' })
    await h.store.getState().whenSaved()
    expect(h.calls.at(-1)).toEqual(['corvane.diary.upsert', { date: '2025-02-01', content: '<p>hi</p>' }])
  })

  it('saves of one date leave one at a time, coalesced to the newest text, keeping a chosen font', async () => {
    const replies: ReturnType<typeof deferred>[] = []
    const h = harness({
      ...loaded([]),
      'corvane.diary.upsert': () => {
        const d = deferred()
        replies.push(d)
        return d.promise
      },
    })
    await h.store.getState()._hydrate()
    const s = h.store.getState()
    s.addOrUpdateEntry('2025-03-01', '', undefined, 'serif')
    s.addOrUpdateEntry('2025-03-01', '<p>a</p>')
    s.addOrUpdateEntry('2025-03-01', '<p>ab</p>')
    s.addOrUpdateEntry('2025-03-01', '<p>abc</p>')
    const upserts = () => h.calls.filter(([m]) => m === 'corvane.diary.upsert').map(([, p]) => p)
    expect(upserts()).toEqual([{ date: '2025-03-01', content: '', font: 'serif' }])
    replies[0].resolve(entry('2025-03-01', '', { font: 'serif' }))
    await new Promise((r) => setTimeout(r, 0))
    expect(upserts()).toEqual([
      { date: '2025-03-01', content: '', font: 'serif' },
      { date: '2025-03-01', content: '<p>abc</p>' },
    ])
    replies[1].resolve(entry('2025-03-01', '<p>abc</p>', { font: 'serif' }))
    await h.store.getState().whenSaved()
    expect(h.store.getState().entries).toHaveLength(1)
    expect(h.store.getState().entries[0].content).toBe('<p>abc</p>')
  })

  it('a failed save rolls back only its own entry, and not while a newer text of the date waits', async () => {
    const pending = new Map<string, ReturnType<typeof deferred>[]>()
    const h = harness({
      ...loaded([entry('2025-04-01', 'old A'), entry('2025-04-02', 'old B')]),
      'corvane.diary.upsert': (p) => {
        const d = deferred()
        const list = pending.get(String(p.date)) ?? []
        list.push(d)
        pending.set(String(p.date), list)
        return d.promise
      },
    })
    await h.store.getState()._hydrate()
    const s = h.store.getState()
    const contentOf = (date: string) => h.store.getState().entries.find((e) => e.date === date)?.content
    const tick = () => new Promise((r) => setTimeout(r, 0))

    s.addOrUpdateEntry('2025-04-01', 'new A')
    s.addOrUpdateEntry('2025-04-02', 'new B')
    pending.get('2025-04-02')![0].resolve(entry('2025-04-02', 'new B'))
    await tick()
    pending.get('2025-04-01')![0].reject('rpc[-32603] sqlite: disk I/O error')
    await tick()
    expect(contentOf('2025-04-01')).toBe('old A')
    expect(contentOf('2025-04-02')).toBe('new B')
    expect(h.toasts).toEqual(['다이어리 저장 실패: rpc[-32603] sqlite: disk I/O error'])

    // An older save fails while a newer text of the date waits: the newer one stands.
    s.addOrUpdateEntry('2025-04-02', 'newer B')
    s.addOrUpdateEntry('2025-04-02', 'newest B')
    pending.get('2025-04-02')![1].reject('rpc[-32095] timeout after 30s')
    await tick()
    expect(contentOf('2025-04-02')).toBe('newest B')
    pending.get('2025-04-02')![2].resolve(entry('2025-04-02', 'newest B'))
    await h.store.getState().whenSaved()
    expect(contentOf('2025-04-02')).toBe('newest B')

    // A new entry whose only save fails leaves the list again.
    s.addOrUpdateEntry('2025-04-03', 'fresh')
    pending.get('2025-04-03')![0].reject('boom')
    await h.store.getState().whenSaved()
    expect(contentOf('2025-04-03')).toBeUndefined()
    expect(h.store.getState().entries).toHaveLength(2)
  })

  it.each([
    ['the text save that follows is stored', 'ok', { content: '<p>b</p>', font: 'serif' }],
    ['the text save that follows fails too', 'fail', { content: '<p>a</p>', font: 'mono' }],
  ])('a failed font save: page and module agree when %s', async (_name, second, expected) => {
    // The module's side: what it holds for the date after each answered save.
    let held: DiaryEntry = entry('2025-06-01', '<p>a</p>', { font: 'mono' })
    const replies: { params: Record<string, unknown>; d: ReturnType<typeof deferred> }[] = []
    const h = harness({
      ...loaded([held]),
      'corvane.diary.upsert': (p) => {
        const d = deferred()
        replies.push({ params: p, d })
        return d.promise
      },
    })
    await h.store.getState()._hydrate()
    const s = h.store.getState()
    s.addOrUpdateEntry('2025-06-01', '<p>a</p>', undefined, 'serif')
    s.addOrUpdateEntry('2025-06-01', '<p>b</p>')
    replies[0].d.reject('rpc[-32603] sqlite: disk I/O error')
    await new Promise((r) => setTimeout(r, 0))
    const sent = replies[1].params
    if (second === 'ok') {
      held = { ...held, content: String(sent.content), font: typeof sent.font === 'string' ? sent.font : held.font }
      replies[1].d.resolve(held)
    } else replies[1].d.reject('rpc[-32603] sqlite: disk I/O error')
    await h.store.getState().whenSaved()
    const shown = h.store.getState().entries[0]
    expect({ content: shown.content, font: shown.font }).toEqual(expected)
    expect({ content: held.content, font: held.font }).toEqual(expected)
  })

  it('an edit drops the sample key, the same text keeps it', async () => {
    const h = harness({ ...loaded([entry('2025-05-01', 'x', { i18nKey: 'tutorial' })]), 'corvane.diary.upsert': () => ({}) })
    await h.store.getState()._hydrate()
    h.store.getState().addOrUpdateEntry('2025-05-01', 'x', undefined, 'mono')
    expect(h.store.getState().entries[0].i18nKey).toBe('tutorial')
    h.store.getState().addOrUpdateEntry('2025-05-01', 'y')
    expect(h.store.getState().entries[0]).toEqual({ id: 'entry-2025-05-01', date: '2025-05-01', content: 'y', mood: 'neutral', font: 'mono' })
  })
})

describe('diary store: password', () => {
  it('setPassword reports the outcome and puts the mask back on failure', async () => {
    let ok = false
    const h = harness({
      ...loaded([], false, true),
      'corvane.diary.set_password': () => {
        if (!ok) throw 'rpc[-32603] internal error: password hash: memory allocation error'
        return { ok: true }
      },
    })
    await h.store.getState()._hydrate()
    expect(await h.store.getState().setPassword('abcd')).toBe(false)
    expect(h.store.getState().password).toBeNull()
    expect(h.toasts).toEqual(['패스워드 설정 실패: rpc[-32603] internal error: password hash: memory allocation error'])
    ok = true
    h.store.getState().setUnlocked(false)
    expect(await h.store.getState().setPassword('abcd')).toBe(true)
    expect(h.store.getState().password).toBe(PASSWORD_MASK)
    expect(h.store.getState().isUnlocked).toBe(true)
    expect(JSON.stringify(h.store.getState())).not.toContain('abcd')
  })

  it('unlock and verify answer false on a failed call', async () => {
    const h = harness({ ...loaded([], true, false) })
    await h.store.getState()._hydrate()
    expect(await h.store.getState().unlock('pw')).toBe(false)
    expect(await h.store.getState().verifyPassword('pw')).toBe(false)
    expect(h.toasts).toEqual(['잠금 해제 실패: rpc[-32601] method not found: corvane.diary.unlock'])
  })
})
