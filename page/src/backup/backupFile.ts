// The backup document on the page's side: building it around the native
// snapshot, checking a chosen file, and the restore sequence with its page
// settings and migration flags.
import { invoke } from '../platform'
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

export interface BackupDocument {
  format: string
  formatVersion: number
  version: string
  exportDate: string
  database: unknown
  settings: string | null
}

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
    const text = e instanceof Error ? e.message : typeof e === 'string' ? e : String(e)
    if (text !== DIARY_LOCKED_TEXT) throw e
    if (!(await askUnlock())) {
      const cancelled = new Error('Backup cancelled')
      cancelled.name = 'AbortError'
      throw cancelled
    }
    return operation()
  }
}

export async function buildBackupDocument(version: string): Promise<BackupDocument> {
  const database = await invoke('corvane_export_backup')
  return {
    format: BACKUP_FORMAT,
    formatVersion: 1,
    version,
    exportDate: new Date().toISOString(),
    database,
    settings: localStorage.getItem(SETTINGS_KEY),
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

export function parseBackupFile(text: string): ParsedBackup {
  const doc: unknown = JSON.parse(text)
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

/**
 * Restores a backup file. The page writes its settings and migration flags
 * only once the native restore has committed, so a refused file leaves the
 * page exactly as it was (apart from the kept copy of the settings).
 */
export async function importBackup(text: string): Promise<RestoreResult> {
  const { document, settings } = parseBackupFile(text)
  const stored = settings === null ? null : storedSettingsText(settings)
  localStorage.setItem(
    SETTINGS_BEFORE_IMPORT_KEY,
    JSON.stringify({ value: localStorage.getItem(SETTINGS_KEY), at: new Date().toISOString() }),
  )
  const reply = await invoke('corvane_import_backup', { file: document })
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
