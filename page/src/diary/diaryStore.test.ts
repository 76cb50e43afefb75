import { beforeEach, describe, expect, it } from 'vitest'
import { RETRY_DELAYS_MS } from '../shared/updateChannels'
import { keptSaves } from '../shared/keptSaves'
import { createDiaryStore, PASSWORD_MASK, type DiaryEntry, type DiaryStoreDeps } from './createDiaryStore'

type Handler = (p: Record<string, unknown>) => unknown

/** A fake diary module: answers from a handler table; every call is recorded. */
function harness(handlers: Record<string, Handler> = {}, extra: Partial<DiaryStoreDeps> = {}) {
  const calls: [string, Record<string, unknown>][] = []
  const toasts: string[] = []
  const timers: { f: () => void; ms: number; cancelled: boolean }[] = []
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
    schedule: (f, ms) => {
      const t = { f, ms, cancelled: false }
      timers.push(t)
      return () => {
        t.cancelled = true
      }
    },
    log: { log: () => {}, error: () => {} },
    ...extra,
  }
  return { store: createDiaryStore(deps), calls, toasts, handlers, timers }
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

  it('a failed save keeps the typed text, marks the date and is tried again with the newest text', async () => {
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
    const upserts = (date: string) => h.calls.filter(([m, p]) => m === 'corvane.diary.upsert' && p.date === date).map(([, p]) => p.content)
    const tick = () => new Promise((r) => setTimeout(r, 0))

    s.addOrUpdateEntry('2025-04-01', 'new A')
    s.addOrUpdateEntry('2025-04-02', 'new B')
    pending.get('2025-04-02')![0].resolve(entry('2025-04-02', 'new B'))
    s.addOrUpdateEntry('2025-04-01', 'newer A')
    pending.get('2025-04-01')![0].reject('rpc[-32603] sqlite: disk I/O error')
    await tick()
    expect([contentOf('2025-04-01'), contentOf('2025-04-02')]).toEqual(['newer A', 'new B'])
    expect(h.store.getState().unsaved).toEqual({ '2025-04-01': true })
    expect(h.toasts).toEqual(['다이어리 저장 실패: rpc[-32603] sqlite: disk I/O error'])
    expect(h.timers.map((t) => t.ms)).toEqual([RETRY_DELAYS_MS[0]])

    // The retry fails again quietly and waits longer; then it is stored.
    h.timers[0].f()
    await tick()
    pending.get('2025-04-01')![1].reject('rpc[-32094] target module corvane.diary not active')
    await tick()
    expect(h.toasts).toHaveLength(1)
    expect(h.timers.map((t) => t.ms)).toEqual([RETRY_DELAYS_MS[0], RETRY_DELAYS_MS[1]])
    h.timers[1].f()
    await tick()
    pending.get('2025-04-01')![2].resolve(entry('2025-04-01', 'newer A'))
    await h.store.getState().whenSaved()
    expect(upserts('2025-04-01')).toEqual(['new A', 'newer A', 'newer A'])
    expect(contentOf('2025-04-01')).toBe('newer A')
    expect(h.store.getState().unsaved).toEqual({})

    // A new date whose only save fails stays, with what was typed.
    s.addOrUpdateEntry('2025-04-03', 'fresh')
    pending.get('2025-04-03')![0].reject('boom')
    await tick()
    expect(contentOf('2025-04-03')).toBe('fresh')
    expect(h.store.getState().unsaved).toEqual({ '2025-04-03': true })
  })

  it.each([
    ['the first retry is stored', ['ok']],
    ['retries fail twice before one is stored', ['fail', 'fail', 'ok']],
  ])('a failed font save with text typed behind it: page and module agree once %s', async (_name, outcomes) => {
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
    const tick = () => new Promise((r) => setTimeout(r, 0))
    await h.store.getState()._hydrate()
    const s = h.store.getState()
    s.addOrUpdateEntry('2025-06-01', '<p>a</p>', undefined, 'serif')
    s.addOrUpdateEntry('2025-06-01', '<p>b</p>')
    replies[0].d.reject('rpc[-32603] sqlite: disk I/O error')
    await tick()
    for (const outcome of outcomes) {
      h.timers.at(-1)!.f()
      await tick()
      const { params, d } = replies.at(-1)!
      if (outcome === 'ok') {
        held = { ...held, content: String(params.content), font: typeof params.font === 'string' ? params.font : held.font }
        d.resolve(held)
      } else d.reject('rpc[-32603] sqlite: disk I/O error')
      await tick()
    }
    const shown = h.store.getState().entries[0]
    expect({ content: shown.content, font: shown.font }).toEqual({ content: '<p>b</p>', font: 'serif' })
    expect({ content: held.content, font: held.font }).toEqual({ content: '<p>b</p>', font: 'serif' })
    expect(h.store.getState().unsaved).toEqual({})
  })

  it('flush sends a save waiting for its retry at once and settles with its answer', async () => {
    let failing = true
    const h = harness({
      ...loaded([]),
      'corvane.diary.upsert': (p) => {
        if (failing) throw 'rpc[-32094] target module corvane.diary not active'
        return entry(String(p.date), String(p.content))
      },
    })
    await h.store.getState()._hydrate()
    const s = h.store.getState()
    expect(await s.flush()).toBe(false)
    s.addOrUpdateEntry('2025-07-01', '<p>typed</p>')
    await s.whenSaved()
    expect(h.store.getState().unsaved).toEqual({ '2025-07-01': true })
    failing = false
    expect(await s.flush()).toBe(true)
    expect(h.timers[0].cancelled).toBe(true)
    expect(h.calls.filter(([m]) => m === 'corvane.diary.upsert')).toHaveLength(2)
    expect(h.store.getState().unsaved).toEqual({})
    expect(await s.flush()).toBe(false)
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

  it('a failure that is not a text is shown as JSON, not as "[object Object]"', async () => {
    const h = harness({
      ...loaded([], false, true),
      'corvane.diary.unlock': () => {
        throw { code: -32603, message: 'locked out' }
      },
    })
    await h.store.getState()._hydrate()
    expect(await h.store.getState().unlock('pw')).toBe(false)
    expect(h.toasts).toEqual(['잠금 해제 실패: {"code":-32603,"message":"locked out"}'])
  })
})

describe('diary store: saves kept over a quit', () => {
  const KEY = 'test-unsaved-diary'
  const kept = () => keptSaves(KEY, () => localStorage, { error: () => {} })
  beforeEach(() => localStorage.clear())

  it('a save still failing at quit is kept, shown at the next start before anything else and stored then', async () => {
    let diaryOn = false
    const upsert: Handler = (p) => {
      if (!diaryOn) throw 'rpc[-32094] target module corvane.diary not active'
      return entry(p.date as string, p.content as string)
    }
    let h = harness({ ...loaded([entry('2025-01-02', '<p>old</p>')]), 'corvane.diary.upsert': upsert }, { kept: kept() })
    await h.store.getState()._hydrate()
    h.store.getState().addOrUpdateEntry('2025-01-02', '<p>typed</p>', 'happy')
    h.store.getState().addOrUpdateEntry('2025-01-03', '<p>new day</p>')
    await h.store.getState().whenSaved()
    expect(await h.store.getState().flush()).toBe(true)
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({
      '2025-01-02': { content: '<p>typed</p>', mood: 'happy' },
      '2025-01-03': { content: '<p>new day</p>' },
    })

    // The next start, the module back and still holding the old text.
    diaryOn = true
    h = harness({ ...loaded([entry('2025-01-02', '<p>old</p>', { i18nKey: 'seed' })]), 'corvane.diary.upsert': upsert }, { kept: kept() })
    const shown: DiaryEntry[][] = []
    h.store.subscribe((st) => {
      if (st._hydrated) shown.push(st.entries)
    })
    await h.store.getState()._hydrate()
    expect(shown[0].map((e) => [e.date, e.content, e.mood, e.i18nKey])).toEqual([
      ['2025-01-03', '<p>new day</p>', 'neutral', undefined],
      ['2025-01-02', '<p>typed</p>', 'happy', undefined],
    ])
    await h.store.getState().whenSaved()
    expect(h.calls.filter(([m]) => m === 'corvane.diary.upsert').map(([, p]) => p)).toEqual([
      { date: '2025-01-02', content: '<p>typed</p>', mood: 'happy' },
      { date: '2025-01-03', content: '<p>new day</p>' },
    ])
    expect(localStorage.getItem(KEY)).toBeNull()
    expect(h.store.getState().unsaved).toEqual({})
  })

  it('kept saves outlast a start whose load failed, and a quit then; the next load takes them in', async () => {
    const keptText = JSON.stringify({ '2025-01-02': { content: '<p>typed</p>' } })
    localStorage.setItem(KEY, keptText)
    let diaryOn = false
    const h = harness(
      {
        ...loaded([entry('2025-01-02', '<p>old</p>')]),
        'corvane.diary.list': () => {
          if (!diaryOn) throw 'rpc[-32094] target module corvane.diary not active'
          return [entry('2025-01-02', '<p>old</p>')]
        },
        'corvane.diary.upsert': (p) => entry(p.date as string, p.content as string),
      },
      { kept: kept() },
    )
    await h.store.getState()._hydrate()
    expect(await h.store.getState().flush()).toBe(false)
    expect(localStorage.getItem(KEY)).toBe(keptText)
    diaryOn = true
    await h.store.getState()._hydrate()
    expect(h.store.getState().getEntry('2025-01-02')?.content).toBe('<p>typed</p>')
    await h.store.getState().whenSaved()
    expect(localStorage.getItem(KEY)).toBeNull()
  })

  it('kept saves that are not readable are left out, and a restore drops them', async () => {
    localStorage.setItem(KEY, JSON.stringify({ '2025-01-02': { content: 5 }, '2025-01-04': { content: 'x', mood: 1 }, '2025-01-05': 'x' }))
    const h = harness(loaded([entry('2025-01-02', '<p>stored</p>')]), { kept: kept() })
    await h.store.getState()._hydrate()
    expect(h.store.getState().entries).toEqual([entry('2025-01-02', '<p>stored</p>')])
    expect(h.calls.filter(([m]) => m === 'corvane.diary.upsert')).toEqual([])
    h.store.getState().cancelSaves()
    expect(localStorage.getItem(KEY)).toBeNull()
  })

  it('a save waiting out its retry is sent at once when the module answers another call, or is switched on', async () => {
    let diaryOn = false
    const h = harness({
      ...loaded([]),
      'corvane.diary.upsert': (p) => {
        if (!diaryOn) throw 'rpc[-32094] off'
        return entry(p.date as string, p.content as string)
      },
      'corvane.diary.verify_password': () => ({ ok: true }),
    })
    await h.store.getState()._hydrate()
    h.store.getState().addOrUpdateEntry('2025-01-02', '<p>typed</p>')
    await h.store.getState().whenSaved()
    expect(h.timers.map((t) => [t.ms, t.cancelled])).toEqual([[RETRY_DELAYS_MS[0], false]])
    diaryOn = true
    await h.store.getState().verifyPassword('pw')
    await h.store.getState().whenSaved()
    expect(h.timers[0].cancelled).toBe(true)
    expect(h.store.getState().unsaved).toEqual({})
    // Off again: the switch-on sends the waiting save without its delay.
    diaryOn = false
    h.store.getState().addOrUpdateEntry('2025-01-02', '<p>typed more</p>')
    await h.store.getState().whenSaved()
    diaryOn = true
    h.store.getState().resumeSaves()
    await h.store.getState().whenSaved()
    expect(h.timers[1].cancelled).toBe(true)
    expect(h.store.getState().unsaved).toEqual({})
    expect(h.calls.filter(([m]) => m === 'corvane.diary.upsert').at(-1)?.[1]).toEqual({ date: '2025-01-02', content: '<p>typed more</p>' })
  })
})
