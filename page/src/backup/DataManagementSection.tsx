// The settings view's data-management section: export everything to a backup
// file, restore from one.
import { useTranslation } from 'react-i18next'
import { emit } from '../platform'
import { APP_VERSION } from '../app/version'
import { toast } from '../shared/toast'
import type { BackupAsk } from '../settings/sectionTypes'
import { backupFileName, importBackup, MAX_BACKUP_BYTES, withDiaryUnlock, writeBackupText } from './backupFile'
import { holdSaves, sendWaitingSaves } from './heldSaves'
import './backup.css'

export const BACKUP_RESTORED_EVENT = 'corvane-backup-restored'

interface SaveFileWriter {
  write(data: string): Promise<void>
  close(): Promise<void>
  abort(): Promise<void>
}
interface SaveFileHandle {
  createWritable(): Promise<SaveFileWriter>
}
type SavePicker = (options: {
  suggestedName: string
  types: { description: string; accept: Record<string, string[]> }[]
}) => Promise<SaveFileHandle>

function isAbort(e: unknown): boolean {
  return typeof e === 'object' && e !== null && (e as { name?: unknown }).name === 'AbortError'
}

function failureText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return 'Error: ' + e.message
  return String(e)
}

function download(pieces: string[], name: string): void {
  const url = URL.createObjectURL(new Blob(pieces, { type: 'application/json' }))
  const link = document.createElement('a')
  link.href = url
  link.download = name
  document.body.appendChild(link)
  link.click()
  link.remove()
  URL.revokeObjectURL(url)
}

export function DataManagementSection({
  busy,
  setBusy,
  askBackup,
}: {
  busy: boolean
  setBusy: (busy: boolean) => void
  askBackup: BackupAsk
}) {
  const { t } = useTranslation()
  const fail = (e: unknown) => {
    if (!isAbort(e)) toast.error(t('settings.backup_error', { error: failureText(e) }))
  }

  const exportData = async () => {
    if (busy) return
    setBusy(true)
    let out: SaveFileWriter | null = null
    try {
      const name = backupFileName()
      const picker = (window as unknown as { showSaveFilePicker?: SavePicker }).showSaveFilePicker
      const handle = picker
        ? await picker({
            suggestedName: name,
            types: [{ description: 'JSON Backup File', accept: { 'application/json': ['.json'] } }],
          })
        : null
      // Opened before the document is built: the picked file changes only
      // when the writer is closed, so an export that fails or is cancelled
      // from here on leaves that file as it was.
      out = handle ? await handle.createWritable() : null
      // The file's text comes in pieces, each written as it comes.
      const writer = out
      const pieces: string[] = []
      const write = writer ? (piece: string) => writer.write(piece) : (piece: string) => void pieces.push(piece)
      await withDiaryUnlock(() => writeBackupText(APP_VERSION, write), () => askBackup('unlock'))
      if (writer) {
        out = null
        await writer.close()
      } else {
        download(pieces, name)
      }
      toast.success(t('settings.export_success'))
    } catch (e) {
      if (out) {
        try {
          await out.abort()
        } catch {
          // the writer is gone already; nothing of it reached the file
        }
      }
      fail(e)
    } finally {
      setBusy(false)
    }
  }

  // The file is read a piece at a time as it is handed over, and no piece
  // outlives this call: the question to reload after it may stay open a long
  // while, and the text is tens of megabytes.
  const restoreFile = (file: File) => withDiaryUnlock(() => importBackup(file), () => askBackup('unlock'))

  const restore = async (input: HTMLInputElement) => {
    const file = input.files?.[0]
    input.value = ''
    if (!file || busy) return
    setBusy(true)
    try {
      // What was typed is stored before the question; one still not saved is named in it.
      await sendWaitingSaves()
      if (!(await askBackup('confirm-import'))) return
      if (file.size > MAX_BACKUP_BYTES) throw new Error(t('settings.backup_too_large'))
      const saves = await holdSaves()
      let result: Awaited<ReturnType<typeof restoreFile>>
      try {
        result = await restoreFile(file)
      } catch (e) {
        saves.release()
        throw e
      }
      saves.cancel()
      if (result.restartRequired) {
        toast.info(t('settings.restart_required', { detail: result.message ?? '' }), { timeout: 15000 })
      }
      try {
        await emit(BACKUP_RESTORED_EVENT)
      } catch (e) {
        console.warn('Widget refresh after restore failed:', e)
      }
      if (await askBackup('restored')) window.location.reload()
    } catch (e) {
      fail(e)
    } finally {
      setBusy(false)
    }
  }

  return (
    <section className="settings-section data-management">
      <h2>💾 {t('settings.data_management')}</h2>
      <div className="setting-item data-action-row">
        <div className="setting-text">
          <div className="setting-label">{t('settings.export_data')}</div>
          <div className="setting-description">{t('settings.export_desc')}</div>
        </div>
        <button type="button" className="secondary" id="export-data" disabled={busy} onClick={() => void exportData()}>
          📤 {t('settings.export_data')}
        </button>
      </div>
      <div className="setting-item data-action-row">
        <div className="setting-text">
          <div className="setting-label">{t('settings.import_data')}</div>
          <div className="setting-description">{t('settings.import_desc')}</div>
        </div>
        <input
          id="import-file"
          className="data-import-input"
          type="file"
          accept=".json"
          disabled={busy}
          onChange={(e) => void restore(e.currentTarget)}
        />
        <label htmlFor="import-file" className="secondary" aria-disabled={busy || undefined}>
          📥 {t('settings.import_data')}
        </label>
      </div>
    </section>
  )
}
