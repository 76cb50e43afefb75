// A restore and the saves still waiting in the note and diary stores: every
// waiting save is sent before the restore is asked for, one still not saved
// is named in the question, and nothing typed before a restore that
// committed is written after it; a refused restore lets the saves go on.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../shared/rpc', () => ({ rpc: vi.fn() }))
vi.mock('../platform', async (original) => ({
  ...(await original<typeof import('../platform')>()),
  invoke: vi.fn(),
  emit: vi.fn(async () => undefined),
}))
import { diaryStore } from '../diary/diaryStore'
import { noteStore } from '../notes/noteStore'
import { invoke } from '../platform'
import '../shared/i18n'
import { rpc } from '../shared/rpc'
import { BackupDialog } from './BackupDialog'
import { DataManagementSection } from './DataManagementSection'

const stamp = '2025-01-01T00:00:00.000Z'
const NOTE = { id: 'a', title: 'A', content: '<p>old</p>', folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: stamp, updatedAt: stamp }
const DATE = '2025-03-04'

let moduleUp = false
const upserts: unknown[] = []
const updates: unknown[] = []

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  moduleUp = false
  updates.length = 0
  upserts.length = 0
  vi.mocked(rpc).mockReset()
  vi.mocked(rpc).mockImplementation(async (method: string, params: Record<string, unknown> = {}) => {
    switch (method) {
      case 'corvane.notes.list':
        return [NOTE]
      case 'corvane.notes.list_folders':
        return []
      case 'corvane.diary.list':
        return [{ id: 'd', date: DATE, content: '<p>old</p>' }]
      case 'corvane.diary.has_password':
        return { has_password: false }
      case 'corvane.diary.is_unlocked':
        return { unlocked: true }
      case 'corvane.notes.update':
        updates.push(params)
        break
      case 'corvane.diary.upsert':
        upserts.push(params)
        break
    }
    if (!moduleUp) throw 'rpc[-32094] target module not active'
    return {}
  })
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

const settle = () => act(async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve()
})

/** A note edit and a diary entry typed while their modules were off. */
async function failedSaves(typed: string) {
  await noteStore.getState()._hydrate()
  await diaryStore.getState()._hydrate()
  updates.length = 0
  upserts.length = 0
  void noteStore.getState().updateNote('a', { content: typed })
  diaryStore.getState().addOrUpdateEntry(DATE, typed)
  await settle()
  expect([updates.length, upserts.length]).toEqual([1, 1])
}

/** The native restore of the chosen file, answered when the test says so. */
function heldRestore() {
  const restore = { answer: (_ok: boolean) => {}, asked: false }
  vi.mocked(invoke).mockImplementation(async (_command: string, args?: Record<string, unknown>) => {
    if (args?.begin) throw 'no hand-over'
    if (args?.file) {
      restore.asked = true
      return new Promise((resolve, reject) => {
        restore.answer = (ok) => (ok ? resolve(null) : reject('rpc[-32603] refused'))
      })
    }
    return null
  })
  return restore
}

/** The chosen file (jsdom's File has no text()). */
const backupFile = () => {
  const text = JSON.stringify({ format: 'corvane-backup', formatVersion: 1, version: '0.9.0', exportDate: stamp, database: { tables: {} }, settings: null })
  return { name: 'b.json', size: text.length, text: async () => text }
}

describe('restore and the waiting saves', () => {
  // One page's stores for both: a committed restore ends their saves for good, so the refused one comes first.
  it.each([
    ['the restore is refused: the waiting saves go on', false],
    ['the restore commits: nothing typed before it is written after it', true],
  ])('%s', async (_name, commits) => {
    await failedSaves(commits ? '<p>typed before</p>' : '<p>typed before a refused restore</p>')
    const restore = heldRestore()
    const asked: string[] = []
    const answers = new Map<string, (answer: boolean) => void>()
    const askBackup = (step: string) => {
      asked.push(step)
      return new Promise<boolean>((resolve) => answers.set(step, resolve))
    }
    render(<DataManagementSection busy={false} setBusy={() => {}} askBackup={askBackup} />)
    fireEvent.change(document.querySelector('#import-file')!, { target: { files: [backupFile()] } })
    await settle()
    // Sent again before the question, at once instead of after the retry's delay; still not saved.
    expect(updates.length).toBeGreaterThan(1)
    expect(upserts.length).toBeGreaterThan(1)
    expect(asked).toEqual(['confirm-import'])
    const sent = [updates.length, upserts.length]
    render(<BackupDialog kind="confirm-import" onFinish={() => {}} />)
    expect(screen.getByRole('alert').textContent).toBe(
      'Some changes to a note or diary entry could not be saved yet. Restoring replaces them with the backup.',
    )

    // The modules are back while the restore runs: nothing is sent meanwhile.
    moduleUp = true
    await act(async () => answers.get('confirm-import')!(true))
    await act(() => vi.waitFor(() => expect(restore.asked).toBe(true)))
    await act(async () => vi.advanceTimersByTime(60_000))
    expect([updates.length, upserts.length]).toEqual(sent)

    await act(async () => restore.answer(commits))
    await settle()
    if (commits) {
      expect(asked).toEqual(['confirm-import', 'restored'])
      // Retries, the quit's flush and the next change alike send nothing until the reload.
      await act(async () => vi.advanceTimersByTime(60_000))
      expect(await noteStore.getState().flush()).toBe(false)
      expect(await diaryStore.getState().flush()).toBe(false)
      void noteStore.getState().updateNote('a', { content: '<p>typed after</p>' })
      await settle()
      expect([updates.length, upserts.length]).toEqual(sent)
    } else {
      expect(asked).toEqual(['confirm-import'])
      expect(updates.at(-1)).toEqual({ id: 'a', patch: { content: '<p>typed before a refused restore</p>' } })
      expect(upserts.at(-1)).toEqual({ date: DATE, content: '<p>typed before a refused restore</p>' })
      expect([updates.length, upserts.length]).toEqual([sent[0] + 1, sent[1] + 1])
      expect([noteStore.getState().unsaved, diaryStore.getState().unsaved]).toEqual([{}, {}])
    }
  })
})
