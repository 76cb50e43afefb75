import { beforeEach, describe, expect, it, vi } from 'vitest'

const invoke = vi.fn()
vi.mock('../platform', () => ({ invoke: (...a: unknown[]) => invoke(...a) }))

async function freshRpc() {
  vi.resetModules()
  return import('./rpc')
}

beforeEach(() => {
  invoke.mockReset()
  vi.restoreAllMocks()
})

describe('rpc ring', () => {
  it('keeps the last 100 completed calls', async () => {
    const { rpc, recentRpcs } = await freshRpc()
    invoke.mockResolvedValue({ ok: 1 })
    for (let i = 0; i < 101; i++) await rpc('corvane.todo.list')
    const ring = recentRpcs()
    expect(ring).toHaveLength(100)
    expect(ring[0].seq).toBe(2)
    expect(ring[99].seq).toBe(101)
  })

  it('records in order of completion, each call with its own number', async () => {
    const { rpc, recentRpcs } = await freshRpc()
    let releaseFirst!: (v: unknown) => void
    invoke.mockImplementationOnce(() => new Promise((r) => (releaseFirst = r))).mockResolvedValueOnce('second')
    const first = rpc('corvane.notes.list')
    await rpc('corvane.notes.list_folders')
    releaseFirst('first')
    await first
    expect(recentRpcs().map((r) => [r.seq, r.method])).toEqual([
      [2, 'corvane.notes.list_folders'],
      [1, 'corvane.notes.list'],
    ])
  })

  it('records a failure, logs one line and rejects with the native text itself', async () => {
    const { rpc, recentRpcs } = await freshRpc()
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    invoke.mockRejectedValue('rpc[-32601] method not found: corvane.todo.nope')
    await expect(rpc('corvane.todo.nope', { a: 1 })).rejects.toBe('rpc[-32601] method not found: corvane.todo.nope')
    const [rec] = recentRpcs()
    expect(rec).toMatchObject({ seq: 1, method: 'corvane.todo.nope', ok: false, error: 'rpc[-32601] method not found: corvane.todo.nope' })
    expect(log).toHaveBeenCalledTimes(1)
    expect(log.mock.calls[0][0]).toMatch(/^\[rpc#1\] ✗ corvane\.todo\.nope \(\d+ms\): rpc\[-32601\] method not found: corvane\.todo\.nope$/)
  })

  it('keeps no parameters or results, so diary passwords never sit in the ring', async () => {
    const { rpc, recentRpcs } = await freshRpc()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    invoke.mockResolvedValueOnce({ unlocked: true, secret: 'entry text' }).mockRejectedValueOnce('rpc[-32602] invalid params: wrong password')
    await rpc('corvane.diary.unlock', { password: 'hunter2-secret' })
    await rpc('corvane.diary.set_password', { old: 'hunter2-secret', new: 'n3w-secret' }).catch(() => {})
    const ring = recentRpcs()
    const text = JSON.stringify(ring) + JSON.stringify(window.__corvaneDiag?.recentRpcs())
    for (const secret of ['hunter2-secret', 'n3w-secret', 'entry text']) expect(text).not.toContain(secret)
    for (const rec of ring) expect(Object.keys(rec).sort()).toEqual(rec.ok ? ['durationMs', 'method', 'ok', 'seq'] : ['durationMs', 'error', 'method', 'ok', 'seq'])
    expect(invoke).toHaveBeenCalledWith('corvane_call', { method: 'corvane.diary.unlock', params: { password: 'hunter2-secret' } })
  })

  it('clears the ring without resetting the counter; a copy cannot change it', async () => {
    const { rpc, recentRpcs, clearRecent } = await freshRpc()
    invoke.mockResolvedValue(null)
    await rpc('a.b')
    await rpc('a.b')
    await rpc('a.b')
    recentRpcs()[0].method = 'tampered'
    expect(clearRecent().map((r) => r.seq)).toEqual([1, 2, 3])
    expect(recentRpcs()).toEqual([])
    await rpc('a.b', {})
    expect(recentRpcs()[0].seq).toBe(4)
    expect(invoke).toHaveBeenLastCalledWith('corvane_call', { method: 'a.b', params: {} })
  })

  it('answers busTrace with an empty list when the command is missing', async () => {
    await freshRpc()
    invoke.mockRejectedValue('unknown command: corvane_bus_trace')
    await expect(window.__corvaneDiag!.busTrace()).resolves.toEqual([])
  })
})
