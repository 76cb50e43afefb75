import { beforeEach, describe, expect, it, vi } from 'vitest'
import { addToastListener, type ToastItem } from '../shared/toast'
import '../shared/i18n'

const rpc = vi.fn()
vi.mock('../shared/rpc', () => ({ rpc: (...a: unknown[]) => rpc(...a) }))

const { migrateLocalStorage } = await import('./migrateLocalStorage')

beforeEach(() => {
  rpc.mockReset()
  localStorage.clear()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('migrateLocalStorage', () => {
  it('imports each older entry once, in module order, and retries only what failed', async () => {
    localStorage.setItem('corvane-diary', '{"state":{"entries":[]}}')
    localStorage.setItem('corvane-tasks', '{broken')
    localStorage.setItem('corvane-notes', '{"state":{"notes":[],"folders":[]}}')
    rpc.mockResolvedValue({ ok: true })
    const toasts: ToastItem[] = []
    const stop = addToastListener((t) => toasts.push(t))
    await migrateLocalStorage()
    stop()

    expect(rpc.mock.calls.map((c) => c[0])).toEqual([
      'corvane.notes.import_from_localstorage',
      'corvane.diary.import_from_localstorage',
    ])
    expect(rpc.mock.calls[0][1]).toEqual({ json: { state: { notes: [], folders: [] } } })
    expect(localStorage.getItem('corvane-migrated-corvane.notes')).toMatch(/Z$/)
    expect(localStorage.getItem('corvane-migrated-corvane.todo')).toBeNull()
    expect(localStorage.getItem('corvane-migrated-corvane.pomodoro')).toMatch(/Z$/)
    expect(toasts).toEqual([
      expect.objectContaining({ type: 'error', message: 'Failed to import Todo data. Will retry on next launch.', timeout: 8000 }),
    ])

    rpc.mockClear()
    localStorage.setItem('corvane-tasks', '{"state":{"tasks":[]}}')
    await migrateLocalStorage()
    expect(rpc.mock.calls.map((c) => c[0])).toEqual(['corvane.todo.import_from_localstorage'])
  })

  it('a rejected import leaves no flag', async () => {
    localStorage.setItem('corvane-notes', '{"state":{}}')
    rpc.mockRejectedValue('rpc[-32094] target module corvane.notes not active')
    await migrateLocalStorage()
    expect(localStorage.getItem('corvane-migrated-corvane.notes')).toBeNull()
  })
})
