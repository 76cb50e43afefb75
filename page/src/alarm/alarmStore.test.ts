import { describe, expect, it } from 'vitest'
import { createAlarmStore, seedAlarmProfiles, SEEDED_FLAG_KEY, type SeedDeps } from './alarmStore'
import { isAudioDataUrl } from './customSound'
import { normalizeSoundId } from './playAlarm'

/** Calls wait until the test settles them, in any order. */
function deferredRpc() {
  const calls: { method: string; params: Record<string, unknown>; ok: (v?: unknown) => void; fail: (e: unknown) => void }[] = []
  const rpc = (method: string, params: Record<string, unknown> = {}) =>
    new Promise<unknown>((ok, fail) => calls.push({ method, params, ok, fail }))
  return { rpc, calls }
}


function store() {
  const r = deferredRpc()
  const toasts: string[] = []
  const s = createAlarmStore({ rpc: r.rpc, toastError: (m) => toasts.push(m), log: { log: () => {}, error: () => {} } })
  return { s, calls: r.calls, toasts }
}

describe('alarm store', () => {
  it('hydrates both profiles, mapping sound ids the page does not know to the chime', async () => {
    const h = store()
    const done = h.s.getState()._hydrate()
    expect(h.calls.map((c) => c.params)).toEqual([{ name: 'pomodoro' }, { name: 'scheduler' }])
    h.calls[0].ok({ soundId: 'classic', volume: 0.5 })
    h.calls[1].ok({ soundId: 'bell', volume: 0.2, customName: 'x.ogg' })
    await done
    expect(h.s.getState().profiles).toEqual({
      pomodoro: { soundId: 'chime', volume: 0.5 },
      scheduler: { soundId: 'bell', volume: 0.2, customName: 'x.ogg' },
    })
  })

  it('shows a change at once and takes back only a failed change, never a newer successful one', async () => {
    const h = store()
    const a = h.s.getState().setProfile('pomodoro', { volume: 0.6 })
    const b = h.s.getState().setProfile('pomodoro', { volume: 0.7 })
    expect(h.s.getState().profiles.pomodoro).toEqual({ soundId: 'chime', volume: 0.7 })
    // One save of a profile at a time: the newer change waits for the first to be answered.
    expect(h.calls.map((c) => c.params)).toEqual([{ name: 'pomodoro', patch: { volume: 0.6 } }])
    h.calls[0].fail('rpc[-32603] database is locked')
    await a
    expect(h.s.getState().profiles.pomodoro).toEqual({ soundId: 'chime', volume: 0.7 })
    expect(h.calls[1].params).toEqual({ name: 'pomodoro', patch: { volume: 0.7 } })
    const c = h.s.getState().setProfile('pomodoro', { soundId: 'bell' })
    expect(h.s.getState().profiles.pomodoro).toEqual({ soundId: 'bell', volume: 0.7 })
    h.calls[1].ok()
    await b
    h.calls[2].fail('rpc[-32603] database is locked')
    await c
    expect(h.s.getState().profiles.pomodoro).toEqual({ soundId: 'chime', volume: 0.7 })
    expect(h.toasts).toEqual(['알람 설정 저장 실패: rpc[-32603] database is locked', '알람 설정 저장 실패: rpc[-32603] database is locked'])
  })

  it('falls back past every failed change of a field to the last value the module holds', async () => {
    const h = store()
    const a = h.s.getState().setProfile('scheduler', { volume: 0.6 })
    const b = h.s.getState().setProfile('scheduler', { volume: 0.7 })
    h.calls[0].fail('x')
    await a
    expect(h.s.getState().profiles.scheduler.volume).toBe(0.7)
    h.calls[1].fail('x')
    await b
    expect(h.s.getState().profiles.scheduler.volume).toBe(0.5)

    const c = h.s.getState().setProfile('scheduler', { customDataUrl: 'data:audio/ogg;base64,AA', customName: 'a' })
    const d = h.s.getState().setProfile('scheduler', { volume: 0.9 })
    h.calls[2].fail('x')
    await c
    h.calls[3].ok()
    await d
    expect(h.s.getState().profiles.scheduler).toEqual({ soundId: 'chime', volume: 0.9 })
  })

  it('writes a failure that is an object as JSON in its toast, for the load and for a save', async () => {
    const h = store()
    const loading = h.s.getState()._hydrate()
    h.calls[0].fail({ code: -32603, message: 'database is locked' })
    h.calls[1].ok({ soundId: 'bell', volume: 0.2 })
    await loading
    const saving = h.s.getState().setProfile('pomodoro', { volume: 0.6 })
    h.calls[2].fail({ code: -32602, message: 'bad volume' })
    await saving
    expect(h.toasts).toEqual([
      '알람 설정 로딩 실패: {"code":-32603,"message":"database is locked"}',
      '알람 설정 저장 실패: {"code":-32602,"message":"bad volume"}',
    ])
  })
})

describe('alarm store: changes made while the profiles are read', () => {
  const reading = (h: ReturnType<typeof store>) => h.calls.filter((c) => c.method === 'corvane.core.audio.get_profile')
  const saves = (h: ReturnType<typeof store>) => h.calls.filter((c) => c.method === 'corvane.core.audio.set_profile')
  const module = { soundId: 'bell', volume: 0.3, customName: 'old.ogg', customDataUrl: 'data:audio/ogg;base64,AA' }

  it.each([
    ['saved before the reading lands', ['save', 'read']],
    ['saved after the reading lands', ['read', 'save']],
  ])('a change %s stays over the reply, and the other fields come from it', async (_name, order) => {
    const h = store()
    const hydrate = h.s.getState()._hydrate()
    const change = h.s.getState().setProfile('pomodoro', { volume: 0.8, customDataUrl: null, customName: null })
    for (const step of order) {
      if (step === 'save') saves(h)[0].ok()
      else {
        reading(h)[0].ok(module)
        reading(h)[1].ok({ soundId: 'ring', volume: 0.4 })
      }
      await new Promise((r) => setTimeout(r, 0))
    }
    await Promise.all([hydrate, change])
    expect(h.s.getState().profiles).toEqual({
      pomodoro: { soundId: 'bell', volume: 0.8 },
      scheduler: { soundId: 'ring', volume: 0.4 },
    })
  })

  it('a change that fails after the reading landed falls back to what the module holds', async () => {
    const h = store()
    const hydrate = h.s.getState()._hydrate()
    const a = h.s.getState().setProfile('scheduler', { volume: 0.9 })
    const b = h.s.getState().setProfile('scheduler', { volume: 1 })
    reading(h)[0].ok(module)
    reading(h)[1].ok({ soundId: 'ring', volume: 0.4 })
    await hydrate
    expect(h.s.getState().profiles.scheduler.volume).toBe(1)
    saves(h)[0].fail('rpc[-32603] database is locked')
    await a
    expect(h.s.getState().profiles.scheduler.volume).toBe(1)
    saves(h)[1].fail('rpc[-32603] database is locked')
    await b
    expect(h.s.getState().profiles.scheduler).toEqual({ soundId: 'ring', volume: 0.4 })
  })

  it('a change that failed before the reading landed leaves the reply alone', async () => {
    const h = store()
    const hydrate = h.s.getState()._hydrate()
    const a = h.s.getState().setProfile('pomodoro', { soundId: 'dawn' })
    saves(h)[0].fail('x')
    await a
    reading(h)[0].ok(module)
    reading(h)[1].ok({ soundId: 'ring', volume: 0.4 })
    await hydrate
    expect(h.s.getState().profiles.pomodoro).toEqual(module)
  })
})

function seedHarness(listed: unknown, failOn: string | null) {
  const stored = new Map<string, string>()
  const calls: [string, Record<string, unknown>][] = []
  const deps: SeedDeps = {
    rpc: async (method, params = {}) => {
      calls.push([method, params])
      if (method === 'corvane.core.audio.list_profiles') return listed
      if (failOn && params.name === failOn) throw 'rpc[-32603] disk full'
      return {}
    },
    storage: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) },
    pomodoro: () => ({ alarmSound: 'bell', alarmVolume: 0.3 }),
    notifications: () => ({ scheduleSoundId: 'ton' }),
    log: { log: () => {}, error: () => {} },
  }
  return { deps, stored, calls }
}

describe('alarm profile seeding', () => {
  it('seeds both profiles from the older settings once', async () => {
    const h = seedHarness([], null)
    await seedAlarmProfiles(h.deps)
    const patch = { volume: 0.3, customDataUrl: null, customName: null, customStartOffset: null }
    expect(h.calls.slice(1)).toEqual([
      ['corvane.core.audio.set_profile', { name: 'pomodoro', patch: { soundId: 'bell', ...patch } }],
      ['corvane.core.audio.set_profile', { name: 'scheduler', patch: { soundId: 'ton', ...patch } }],
    ])
    expect(h.stored.get(SEEDED_FLAG_KEY)).toBe('1')
    await seedAlarmProfiles(h.deps)
    expect(h.calls).toHaveLength(3)
  })

  it('after a partial failure seeds the missing profile next time and leaves the stored one alone', async () => {
    const h = seedHarness([], 'scheduler')
    await seedAlarmProfiles(h.deps)
    expect(h.stored.has(SEEDED_FLAG_KEY)).toBe(false)
    const next = seedHarness(['pomodoro'], null)
    await seedAlarmProfiles(next.deps)
    expect(next.calls.map(([m, p]) => `${m}:${String(p.name)}`)).toEqual([
      'corvane.core.audio.list_profiles:undefined',
      'corvane.core.audio.set_profile:scheduler',
    ])
    expect(next.stored.get(SEEDED_FLAG_KEY)).toBe('1')
  })

  it('writes nothing when both profiles exist', async () => {
    const h = seedHarness(['pomodoro', 'scheduler'], null)
    await seedAlarmProfiles(h.deps)
    expect(h.calls).toHaveLength(1)
    expect(h.stored.get(SEEDED_FLAG_KEY)).toBe('1')
  })
})

describe('alarm sound ids and custom sounds', () => {
  it('plays only known ids and data:audio URLs', () => {
    expect(['chime', 'ton', 'custom', 'classic', '', 'constructor', undefined].map((id) => normalizeSoundId(id))).toEqual([
      'chime', 'ton', 'custom', 'chime', 'chime', 'chime', 'chime',
    ])
    const urls: [unknown, boolean][] = [
      ['data:audio/ogg;base64,T2dnUw==', true],
      ['DATA:AUDIO/WAV;base64,UklG', true],
      ['data:text/html,<script>', false],
      ['https://example.com/a.ogg', false],
      ['file:///etc/passwd', false],
      ['data:audio/ogg', false],
      [42, false],
    ]
    for (const [url, ok] of urls) expect(isAudioDataUrl(url), String(url)).toBe(ok)
  })
})

describe('play requests', () => {
  it('reads snake-case keys first and plays a custom sound only from a data:audio URL', async () => {
    const { readPlayRequest, profileSound } = await import('./playRequests')
    expect(readPlayRequest({ sound_id: 'bell', volume: 0.3 })).toEqual({ soundId: 'bell', volume: 0.3, customDataUrl: undefined, customStartOffset: undefined })
    expect(readPlayRequest({ soundId: 'x' })).toMatchObject({ soundId: 'x', volume: 0.5 })
    expect(readPlayRequest(null)).toMatchObject({ soundId: 'classic', volume: 0.5 })
    expect(readPlayRequest({ sound_id: 'custom', custom_data_url: 'https://example.com/a.ogg', customDataUrl: 'data:audio/ogg;base64,AA' }).customDataUrl).toBeUndefined()
    expect(readPlayRequest({ customDataUrl: 'data:audio/ogg;base64,AA', custom_start_offset: 2 })).toMatchObject({ customDataUrl: 'data:audio/ogg;base64,AA', customStartOffset: 2 })
    expect(profileSound({ soundId: 'custom', customDataUrl: 'file:///home/u/a.ogg' }).customDataUrl).toBeUndefined()
  })
})
