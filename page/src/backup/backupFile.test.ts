import { beforeEach, describe, expect, it, vi } from 'vitest'

const invoke = vi.fn()
vi.mock('../platform', () => ({ invoke: (...a: unknown[]) => invoke(...a) }))

import {
  DIARY_LOCKED_TEXT,
  HAND_OVER_UNITS,
  importBackup,
  parseBackupFile,
  SETTINGS_BEFORE_IMPORT_KEY,
  withDiaryUnlock,
  writeBackupText,
} from './backupFile'

const settingsText = (state: unknown) => JSON.stringify({ state, version: 0 })
const nativeDoc = (settings: unknown, extra: Record<string, unknown> = {}) =>
  JSON.stringify({
    format: 'corvane-backup',
    formatVersion: 1,
    version: '0.9.0',
    exportDate: '2026-01-01T00:00:00.000Z',
    database: { schema: 1, tables: {} },
    settings,
    ...extra,
  })

beforeEach(() => {
  invoke.mockReset()
  localStorage.clear()
})

type Args = Record<string, unknown>
const isObject = (v: unknown): v is Args => typeof v === 'object' && v !== null && !Array.isArray(v)

// The native side of the restore: the file's text handed over in pieces and
// read there (answering the members the page checks), or the whole document
// in one call; `restore` answers for either form, `readable: false` stands
// for a text the native reader does not take as the page does.
function nativeSide(restore: (args: Args) => unknown, { readable = true } = {}) {
  const side = { text: '', pieces: 0, restored: [] as Args[], discarded: 0 }
  invoke.mockImplementation(async (command: string, args: Args) => {
    expect(command).toBe('corvane_import_backup')
    if (args.begin === true) return { id: 7 }
    if (args.id !== undefined) expect(args.id).toBe(7)
    if (typeof args.text === 'string') {
      side.text += args.text
      side.pieces += 1
      return null
    }
    if (args.read === true) {
      if (!readable) return { readable: false, head: null }
      const doc: unknown = JSON.parse(side.text)
      if (!isObject(doc)) return { readable: true, head: null }
      const head: Args = {}
      for (const key of ['format', 'formatVersion', 'settings', 'corvane-settings', 'oru-settings']) {
        if (key in doc) head[key] = doc[key]
      }
      if ('database' in doc) head.database = Boolean(doc.database)
      return { readable: true, head }
    }
    if (args.discard === true) {
      side.discarded += 1
      return null
    }
    side.restored.push(args)
    return restore(args)
  })
  return side
}

describe('parseBackupFile', () => {
  it.each([
    ['not JSON', '{', SyntaxError],
    ['an array', '[]', 'Invalid backup'],
    ['null', 'null', 'Invalid backup'],
    ['format version 2', nativeDoc(null, { formatVersion: 2 }), 'Unsupported backup format'],
    ['format version as text', nativeDoc(null, { formatVersion: '1' }), 'Unsupported backup format'],
    ['other format', nativeDoc(null, { format: 'x' }), 'Unsupported backup format'],
    ['database 0', nativeDoc(null, { database: 0 }), 'Unsupported backup format'],
    ['settings not text', nativeDoc({ state: {} }), 'Invalid settings'],
    ['settings not JSON', nativeDoc('{'), SyntaxError],
    ['settings without state', nativeDoc('{"version":0}'), 'Invalid settings state'],
    ['state an array', nativeDoc('{"state":[]}'), 'Invalid settings state'],
    ['unknown field', nativeDoc(settingsText({ foo: 1 })), 'Unknown settings field'],
    ['theme an array', nativeDoc(settingsText({ theme: [] })), 'Invalid theme'],
    ['window null', nativeDoc(settingsText({ window: null })), 'Invalid window'],
    ['widgets text', nativeDoc(settingsText({ widgets: 'x' })), 'Invalid widgets'],
    ['sidebar order with a number', nativeDoc(settingsText({ sidebarOrder: ['notes', 1] })), 'Invalid sidebarOrder'],
    ['hidden tabs an object', nativeDoc(settingsText({ hiddenTabs: {} })), 'Invalid hiddenTabs'],
    ['language de', nativeDoc(settingsText({ language: 'de' })), 'Invalid language'],
  ])('refuses %s', (_name, text, expected) => {
    expect(() => parseBackupFile(text)).toThrow(expected as string)
  })

  it('takes the settings of older documents from their own keys', () => {
    const oru = settingsText({ language: 'ko' })
    expect(parseBackupFile(JSON.stringify({ 'corvane-settings': null, 'oru-settings': oru })).settings).toBe(oru)
    expect(parseBackupFile(JSON.stringify({ 'corvane-tasks': '{}' })).settings).toBeNull()
    expect(parseBackupFile(nativeDoc(null)).settings).toBeNull()
    expect(parseBackupFile(nativeDoc('null')).settings).toBe('null')
  })
})

// A chosen file as the page reads it: slices of its bytes (this test
// environment's Blob cannot give them).
function fileOf(bytes: Uint8Array): Blob {
  const slice = (from = 0, to = bytes.length) => ({
    size: Math.max(0, Math.min(to, bytes.length) - from),
    arrayBuffer: async () => bytes.slice(from, to).buffer,
    text: async () => new TextDecoder().decode(bytes.slice(from, to)),
  })
  return { ...slice(), slice } as unknown as Blob
}

describe('importBackup', () => {
  it.each([
    ['read on the native side', true],
    ['read by the page', false],
  ])('writes settings and flags only after the restore committed, with bad members read as defaults (%s)', async (_name, readable) => {
    localStorage.setItem('corvane-settings', settingsText({ language: 'en' }))
    localStorage.setItem('corvane-migrated-corvane.notes', 'earlier')
    const seen: Record<string, string | null>[] = []
    const side = nativeSide(() => {
      seen.push({
        settings: localStorage.getItem('corvane-settings'),
        todoFlag: localStorage.getItem('corvane-migrated-corvane.todo'),
        before: localStorage.getItem(SETTINGS_BEFORE_IMPORT_KEY),
      })
      return null
    }, { readable })
    const restored = settingsText({ language: 'ko', theme: { mode: 'neon', fontSize: 'large' }, calendar: { weekStart: 9 } })
    await expect(importBackup(nativeDoc(restored))).resolves.toEqual({ restartRequired: false })

    expect(side.restored).toEqual([
      readable ? { id: 7, restore: true } : { file: expect.objectContaining({ format: 'corvane-backup' }) },
    ])
    expect(seen[0].settings).toBe(settingsText({ language: 'en' }))
    expect(seen[0].todoFlag).toBeNull()
    expect(JSON.parse(seen[0].before!).value).toBe(settingsText({ language: 'en' }))

    const stored = JSON.parse(localStorage.getItem('corvane-settings')!)
    expect(stored.state.language).toBe('ko')
    expect(stored.state.theme.mode).toBe('dark')
    expect(stored.state.theme.fontSize).toBe('large')
    expect(stored.state.calendar.weekStart).toBe(0)
    expect(localStorage.getItem('corvane-migrated-corvane.notes')).toBe('earlier')
    for (const id of ['corvane.todo', 'corvane.diary', 'corvane.pomodoro']) {
      expect(localStorage.getItem('corvane-migrated-' + id)).toMatch(/Z$/)
    }
  })

  it('hands a large file over in pieces that join to its exact text, never splitting a character', async () => {
    const side = nativeSide(() => null)
    // An emoji (two units) straddling each piece boundary.
    const filler = 'a'.repeat(HAND_OVER_UNITS - 1) + '😀' + 'b'.repeat(HAND_OVER_UNITS - 2) + '😀'
    const text = nativeDoc(null, { version: filler })
    await importBackup(text)
    expect(side.text).toBe(text)
    expect(side.pieces).toBeGreaterThan(2)
    for (const call of invoke.mock.calls) {
      const piece = (call[1] as Args).text
      if (typeof piece !== 'string') continue
      expect(/[\ud800-\udbff]$/.test(piece)).toBe(false)
    }
  })

  it('hands a chosen file over read a slice at a time, decoded as its whole text would be', async () => {
    const side = nativeSide(() => null)
    // Characters of two, three and four bytes across slice ends, a byte-order mark first.
    const filler = ['é', '한', '😀'].map((c) => 'a'.repeat(HAND_OVER_UNITS - 1) + c).join('')
    const text = nativeDoc(null, { version: filler })
    await importBackup(fileOf(new TextEncoder().encode('\ufeff' + text)))
    expect(side.text).toBe(text)
    expect(side.pieces).toBeGreaterThan(3)
    for (const call of invoke.mock.calls) {
      const piece = (call[1] as Args).text
      if (typeof piece === 'string') expect(piece.length).toBeLessThanOrEqual(HAND_OVER_UNITS)
    }
  })

  it('a refused restore leaves the settings and flags as they were', async () => {
    localStorage.setItem('corvane-settings', settingsText({ language: 'en' }))
    nativeSide(() => Promise.reject('migration failed: Invalid backup row'))
    await expect(importBackup(nativeDoc(settingsText({ language: 'ko' })))).rejects.toBe(
      'migration failed: Invalid backup row',
    )
    expect(localStorage.getItem('corvane-settings')).toBe(settingsText({ language: 'en' }))
    expect(localStorage.getItem('corvane-migrated-corvane.todo')).toBeNull()
  })

  it('a restore that committed but needs a restart keeps the restored settings and says so', async () => {
    nativeSide(() => ({ restored: true, restart_required: true, message: 'Data restored; restart the app to refresh state: x' }))
    const result = await importBackup(nativeDoc(settingsText({ language: 'ko' })))
    expect(result).toEqual({ restartRequired: true, message: 'Data restored; restart the app to refresh state: x' })
    expect(JSON.parse(localStorage.getItem('corvane-settings')!).state.language).toBe('ko')
    expect(localStorage.getItem('corvane-migrated-corvane.diary')).not.toBeNull()
  })

  it.each([
    ['format version 2', nativeDoc(null, { formatVersion: 2 }), 'Unsupported backup format'],
    ['database null', nativeDoc(null, { database: null }), 'Unsupported backup format'],
    ['settings not text', nativeDoc({ state: {} }), 'Invalid settings'],
    ['language de', nativeDoc(settingsText({ language: 'de' })), 'Invalid language'],
    ['an array', '[]', 'Invalid backup'],
  ])('a document the page refuses (%s) is never restored and is let go', async (_name, text, expected) => {
    const side = nativeSide(() => null)
    await expect(importBackup(text)).rejects.toThrow(expected)
    expect(side.restored).toEqual([])
    expect(side.discarded).toBe(1)
    expect(localStorage.getItem(SETTINGS_BEFORE_IMPORT_KEY)).toBeNull()
  })

  it('a text the native side cannot read is read by the page, with its own error', async () => {
    const side = nativeSide(() => null, { readable: false })
    await expect(importBackup('{"format": "corvane-backup", "database": {')).rejects.toThrow(SyntaxError)
    expect(side.restored).toEqual([])
  })
})

describe('writeBackupText', () => {
  it('writes the pieces of the native text in order, after one call with the document head', async () => {
    localStorage.setItem('corvane-settings', settingsText({ language: 'ko' }))
    const calls: Args[] = []
    invoke.mockImplementation(async (command: string, args: Args) => {
      expect(command).toBe('corvane_export_backup')
      calls.push(args)
      if (isObject(args.document)) return { id: 3, pieces: 3 }
      return ['{"a"', ': 1', '}'][args.piece as number]
    })
    const written: string[] = []
    await writeBackupText('0.9.0', (piece) => void written.push(piece))
    expect(written.join('')).toBe('{"a": 1}')
    expect(calls[0]).toEqual({
      document: { version: '0.9.0', exportDate: expect.stringMatching(/Z$/), settings: settingsText({ language: 'ko' }) },
    })
    expect(calls.slice(1)).toEqual([0, 1, 2].map((piece) => ({ id: 3, piece })))
  })
})

describe('withDiaryUnlock', () => {
  it.each([
    ['a locked diary unlocked by the user runs again', [DIARY_LOCKED_TEXT, 'ok'], true, 'ok', 2],
    ['a cancelled unlock aborts', [DIARY_LOCKED_TEXT], false, 'Backup cancelled', 1],
    ['another failure passes through', ['disk full'], true, 'disk full', 1],
  ])('%s', async (_name, outcomes, answer, expected, runs) => {
    const queue = [...outcomes]
    const operation = vi.fn(async () => {
      const next = queue.shift()
      if (next === 'ok') return 'ok'
      throw next
    })
    const ask = vi.fn(async () => answer)
    const run = withDiaryUnlock(operation, ask)
    if (expected === 'ok') await expect(run).resolves.toBe('ok')
    else await expect(run).rejects.toSatisfy((e: unknown) => (e instanceof Error ? e.message : e) === expected)
    expect(operation).toHaveBeenCalledTimes(runs)
  })
})

describe('restored settings in the running page', () => {
  it('a setting written after the restore keeps the restored record', async () => {
    const { useSettingsStore } = await import('../shared/settingsStore')
    useSettingsStore.getState().setLanguage('en')
    useSettingsStore.getState().setThemeMode('dark')
    useSettingsStore.getState().setWindowSettings({ x: 40, y: 30 })
    nativeSide(() => null)
    const restored = settingsText({ language: 'ko', theme: { mode: 'light' }, window: { width: 900, height: 640 } })
    await importBackup(nativeDoc(restored))

    // A window move before the user confirms the reload.
    useSettingsStore.getState().setWindowSettings({ width: 820, height: 600 })
    const state = JSON.parse(localStorage.getItem('corvane-settings')!).state
    expect([state.language, state.theme.mode]).toEqual(['ko', 'light'])
    expect(state.window).toEqual({ width: 820, height: 600, confirmClose: true })
    expect(useSettingsStore.getState().language).toBe('ko')
  })
})
