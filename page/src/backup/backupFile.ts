// The backup document on the page's side: building it around the native
// snapshot, checking a chosen file, and the restore sequence with its page
// settings and migration flags.
import { invoke } from '../platform'
import { errorText } from '../shared/errorText'
import { defaultSettings, mergeStoredSettings, persistedPart, readStoredSettingsAfresh, SETTINGS_KEY } from '../shared/settingsStore'

export const BACKUP_FORMAT = 'corvane-backup'
export const DIARY_LOCKED_TEXT = 'Unlock the diary before backing up or restoring data.'
export const SETTINGS_BEFORE_IMPORT_KEY = 'corvane-settings-before-import'
export const MIGRATION_FLAG_PREFIX = 'corvane-migrated-'
export const MIGRATED_MODULES = ['corvane.todo', 'corvane.notes', 'corvane.diary', 'corvane.pomodoro'] as const
/** Files above this are refused before they are read. */
export const MAX_BACKUP_BYTES = 256 * 1024 * 1024

const SETTINGS_FIELDS = [
  'theme',
  'language',
  'isFirstTimeSetupComplete',
  'window',
  'todoList',
  'calendar',
  'notifications',
  'pomodoro',
  'sidebarOrder',
  'hiddenTabs',
  'widgets',
]
const OBJECT_FIELDS = ['theme', 'window', 'todoList', 'calendar', 'notifications', 'pomodoro', 'widgets']
const TEXT_LIST_FIELDS = ['sidebarOrder', 'hiddenTabs']

type Obj = Record<string, unknown>
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v)

export interface ParsedBackup {
  document: Obj
  settings: string | null
}

/** What a finished native restore answered. */
export interface RestoreResult {
  /** The data was restored but a module did not reload: a restart finishes it. */
  restartRequired: boolean
  message?: string
}

/** Runs `operation`; a locked diary asks for the password once and runs it again. */
export async function withDiaryUnlock<T>(operation: () => Promise<T>, askUnlock: () => Promise<boolean>): Promise<T> {
  try {
    return await operation()
  } catch (e) {
    const text = errorText(e)
    if (text !== DIARY_LOCKED_TEXT) throw e
    if (!(await askUnlock())) {
      const cancelled = new Error('Backup cancelled')
      cancelled.name = 'AbortError'
      throw cancelled
    }
    return operation()
  }
}

/**
 * The backup file's text. The page hands over the head (version, export
 * date, its stored settings); the native side builds the document around it,
 * { format, formatVersion, version, exportDate, database, settings }
 * (export_backup_text in src/core/backup/commands.cpp, written out in
 * src/core/backup/document.cpp as JSON.stringify with two spaces would write
 * it, byte for byte). The text comes back to `write` piece by piece in order:
 * a 35 MB document is then never parsed nor written out by the page, nor
 * carried in one message.
 */
export async function writeBackupText(version: string, write: (piece: string) => Promise<void> | void): Promise<void> {
  const document = { version, exportDate: new Date().toISOString(), settings: localStorage.getItem(SETTINGS_KEY) }
  const { id, pieces } = await invoke<{ id: number; pieces: number }>('corvane_export_backup', { document })
  for (let piece = 0; piece < pieces; piece++) {
    await write(await invoke<string>('corvane_export_backup', { id, piece }))
  }
}

export function backupFileName(date: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0')
  return `corvane_backup_${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}.json`
}

function checkSettingsText(text: string): void {
  const parsed: unknown = JSON.parse(text)
  if (parsed === null) return
  if (!isObj(parsed) || !isObj(parsed.state)) throw new Error('Invalid settings state')
  const state = parsed.state
  for (const key of Object.keys(state)) {
    if (!SETTINGS_FIELDS.includes(key)) throw new Error('Unknown settings field')
  }
  for (const key of OBJECT_FIELDS) {
    if (key in state && !isObj(state[key])) throw new Error('Invalid ' + key)
  }
  for (const key of TEXT_LIST_FIELDS) {
    const v = state[key]
    if (key in state && !(Array.isArray(v) && v.every((x) => typeof x === 'string'))) throw new Error('Invalid ' + key)
  }
  if ('language' in state && state.language !== 'ko' && state.language !== 'en') throw new Error('Invalid language')
}

/** The checks of a chosen file on its document (or on the native side's head of it). */
function checkBackupDocument(doc: unknown): ParsedBackup {
  if (!isObj(doc)) throw new Error('Invalid backup')
  const native = 'format' in doc
  if (native) {
    const database = doc.database
    if (doc.format !== BACKUP_FORMAT || doc.formatVersion !== 1 || !('database' in doc) || !database) {
      throw new Error('Unsupported backup format')
    }
  }
  let settings: unknown = native ? doc.settings : doc['corvane-settings']
  if (!native && (settings === undefined || settings === null)) settings = doc['oru-settings']
  if (settings === undefined || settings === null) return { document: doc, settings: null }
  if (typeof settings !== 'string') throw new Error('Invalid settings')
  checkSettingsText(settings)
  return { document: doc, settings }
}

export function parseBackupFile(text: string): ParsedBackup {
  return checkBackupDocument(JSON.parse(text))
}

/**
 * The settings text as the page will store it: every member read by the
 * settings store's own rules, so a value it cannot use falls back to its
 * default instead of breaking every later start. Null for a "null" text.
 */
export function storedSettingsText(text: string): string | null {
  const parsed = JSON.parse(text) as Obj | null
  if (parsed === null) return null
  const merged = mergeStoredSettings(parsed.state, defaultSettings())
  const version = typeof parsed.version === 'number' && Number.isInteger(parsed.version) ? parsed.version : 0
  return JSON.stringify({ state: persistedPart(merged), version })
}

function readRestoreReply(reply: unknown): RestoreResult {
  if (isObj(reply) && reply.restart_required === true) {
    return { restartRequired: true, message: typeof reply.message === 'string' ? reply.message : undefined }
  }
  return { restartRequired: false }
}

/** Units of the file's text per call when it is handed over in pieces. */
export const HAND_OVER_UNITS = 512 * 1024

interface HandedOver {
  id: number
  /** The members the page checks, as the native side read them (see checkBackupDocument). */
  head: unknown
}

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff

/**
 * The text in pieces of at most HAND_OVER_UNITS units, never between the two
 * halves of a character outside the basic plane. A file is read and decoded
 * a slice of that many bytes at a time: read whole, a backup of tens of
 * megabytes held the page in one task for over a second.
 */
async function* textPieces(source: string | Blob): AsyncGenerator<string> {
  if (typeof source === 'string') {
    for (let at = 0; at < source.length; ) {
      let end = Math.min(source.length, at + HAND_OVER_UNITS)
      if (end < source.length && end - at > 1 && isHighSurrogate(source.charCodeAt(end - 1))) end -= 1
      yield source.slice(at, end)
      at = end
    }
    return
  }
  // The same decoding as Blob.text(): UTF-8, a leading byte-order mark
  // dropped, bytes that are no character replaced; a character cut by a
  // slice's end is finished with the next slice.
  const decoder = new TextDecoder()
  for (let at = 0; at < source.size; at += HAND_OVER_UNITS) {
    const piece = decoder.decode(await source.slice(at, at + HAND_OVER_UNITS).arrayBuffer(), { stream: true })
    if (piece) yield piece
  }
  const rest = decoder.decode()
  if (rest) yield rest
}

/**
 * Hands the text to the native side in pieces and has it read there.
 * Null when that cannot be done (a text the native reader does not take as
 * the page would, or a call refused): the page then reads the file itself.
 */
async function handOver(source: string | Blob): Promise<HandedOver | null> {
  let id: number
  try {
    const begun = await invoke<{ id?: unknown }>('corvane_import_backup', { begin: true })
    if (typeof begun?.id !== 'number') return null
    id = begun.id
  } catch {
    return null
  }
  try {
    for await (const text of textPieces(source)) await invoke('corvane_import_backup', { id, text })
    const read = await invoke<{ readable?: unknown; head?: unknown }>('corvane_import_backup', { id, read: true })
    if (read?.readable === true) return { id, head: read.head }
  } catch {
    // read by the page below
  }
  discard(id)
  return null
}

function discard(id: number): void {
  invoke('corvane_import_backup', { id, discard: true }).catch(() => {})
}

/** The restore after the page's checks passed: settings and flags once it committed. */
async function restoreChecked(settings: string | null, restore: () => Promise<unknown>): Promise<RestoreResult> {
  const stored = settings === null ? null : storedSettingsText(settings)
  localStorage.setItem(
    SETTINGS_BEFORE_IMPORT_KEY,
    JSON.stringify({ value: localStorage.getItem(SETTINGS_KEY), at: new Date().toISOString() }),
  )
  const reply = await restore()
  if (stored !== null) {
    localStorage.setItem(SETTINGS_KEY, stored)
    readStoredSettingsAfresh()
  }
  const now = new Date().toISOString()
  for (const id of MIGRATED_MODULES) {
    const key = MIGRATION_FLAG_PREFIX + id
    if (!localStorage.getItem(key)) localStorage.setItem(key, now)
  }
  return readRestoreReply(reply)
}

/**
 * Restores a backup file, given as its text or as the file. The page writes
 * its settings and migration flags only once the native restore has
 * committed, so a refused file leaves the
 * page exactly as it was (apart from the kept copy of the settings). The
 * file's text is read on the native side when it can be, with the page's own
 * checks made on what it read there; a file the page refuses is never restored.
 */
export async function importBackup(source: string | Blob): Promise<RestoreResult> {
  const handed = await handOver(source)
  if (handed === null) {
    const { document, settings } = parseBackupFile(typeof source === 'string' ? source : await source.text())
    return restoreChecked(settings, () => invoke('corvane_import_backup', { file: document }))
  }
  let checked: ParsedBackup
  try {
    checked = checkBackupDocument(handed.head)
  } catch (e) {
    discard(handed.id)
    throw e
  }
  return restoreChecked(checked.settings, () => invoke('corvane_import_backup', { id: handed.id, restore: true }))
}
