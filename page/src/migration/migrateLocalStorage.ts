// Earlier versions kept notes, tasks, the diary and the pomodoro settings in
// page storage. Each such entry is handed once to the module that owns the
// data now; a flag per module keeps it from being imported twice.
import { i18n } from '../shared/i18n'
import { rpc } from '../shared/rpc'
import { toast } from '../shared/toast'

export const MIGRATIONS = [
  { key: 'corvane-notes', module: 'corvane.notes', label: '노트' },
  { key: 'corvane-tasks', module: 'corvane.todo', label: 'Todo' },
  { key: 'corvane-diary', module: 'corvane.diary', label: '다이어리' },
  { key: 'corvane-settings', module: 'corvane.pomodoro', label: 'Pomodoro 설정' },
] as const

export const migrationFlagKey = (module: string) => 'corvane-migrated-' + module

export async function migrateLocalStorage(): Promise<void> {
  console.info('[migrate] start — checking', MIGRATIONS.length, 'modules')
  let imported = 0
  let skippedDone = 0
  let skippedEmpty = 0
  let failed = 0
  for (const entry of MIGRATIONS) {
    const flag = migrationFlagKey(entry.module)
    if (localStorage.getItem(flag)) {
      console.info(`[migrate] ${entry.module} skip (flag set)`)
      skippedDone++
      continue
    }
    const stored = localStorage.getItem(entry.key)
    if (!stored) {
      console.info(`[migrate] ${entry.module} skip (no '${entry.key}' in localStorage)`)
      localStorage.setItem(flag, new Date().toISOString())
      skippedEmpty++
      continue
    }
    try {
      const json: unknown = JSON.parse(stored)
      const reply = await rpc(entry.module + '.import_from_localstorage', { json })
      localStorage.setItem(flag, new Date().toISOString())
      console.info(`[migrate] ${entry.module} ok`, reply)
      imported++
    } catch (e) {
      console.error(`[migrate] ${entry.module} failed`, e)
      toast.error(i18n.t('migration.failed', { label: entry.label }), { timeout: 8000 })
      failed++
    }
  }
  console.info(
    `[migrate] done — imported=${imported} skipped(done)=${skippedDone}`,
    `skipped(empty)=${skippedEmpty} failed=${failed}`,
  )
}
