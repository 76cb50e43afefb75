// The modal dialog of the data-management section: the diary password before
// a backup, the confirmation of a restore and the notice of a finished one.
import { useCallback, useEffect, useId, useRef, useState, type ReactElement } from 'react'
import { createPortal } from 'react-dom'
import { useTranslation } from 'react-i18next'
import { diaryStore, useDiaryStore } from '../diary/diaryStore'
import { useNoteStore } from '../notes/noteStore'
import { invoke } from '../platform'
import { Icon } from '../shared/components/Icon'
import type { BackupAsk } from '../settings/sectionTypes'
import './backup.css'

export type BackupDialogKind = 'unlock' | 'confirm-import' | 'restored'

interface Pending {
  kind: BackupDialogKind
  resolve: (answer: boolean) => void
}

/** One open request at a time; a new one answers the open one with false. */
export function useBackupDialog(): { request: BackupAsk; dialog: ReactElement | null } {
  const [pending, setPending] = useState<Pending | null>(null)
  const current = useRef<Pending | null>(null)

  const finish = useCallback((answer: boolean) => {
    const open = current.current
    current.current = null
    setPending(null)
    open?.resolve(answer)
  }, [])

  const request = useCallback<BackupAsk>(
    (kind) =>
      new Promise<boolean>((resolve) => {
        current.current?.resolve(false)
        const next = { kind, resolve }
        current.current = next
        setPending(next)
      }),
    [],
  )

  useEffect(
    () => () => {
      current.current?.resolve(false)
      current.current = null
    },
    [],
  )

  const dialog = pending ? <BackupDialog key={pending.kind} kind={pending.kind} onFinish={finish} /> : null
  return { request, dialog }
}

/** The settings view's slot: registers its asker and shows the open request. */
export function BackupDialogSlot({ onReady }: { onReady: (ask: BackupAsk | null) => void }) {
  const { request, dialog } = useBackupDialog()
  useEffect(() => {
    onReady(request)
    return () => onReady(null)
  }, [onReady, request])
  return dialog
}

const KINDS: Record<BackupDialogKind, { icon: 'lock' | 'check'; title: string; text: string }> = {
  unlock: { icon: 'lock', title: 'settings.backup_unlock_title', text: 'settings.backup_unlock_description' },
  'confirm-import': { icon: 'check', title: 'settings.import_data', text: 'settings.import_confirm' },
  restored: { icon: 'check', title: 'settings.backup_restored_title', text: 'settings.import_success' },
}

export function BackupDialog({ kind, onFinish }: { kind: BackupDialogKind; onFinish: (answer: boolean) => void }) {
  const { t } = useTranslation()
  const [password, setPassword] = useState('')
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState('')
  const mounted = useRef(true)
  const field = useRef<HTMLInputElement>(null)
  const cancelButton = useRef<HTMLButtonElement>(null)
  const submitButton = useRef<HTMLButtonElement>(null)
  const titleId = useId()
  const spec = KINDS[kind]
  // Saves are sent before the restore is asked for; one that still failed would be replaced by the backup.
  const unsavedNotes = useNoteStore((s) => Object.keys(s.unsaved).length > 0)
  const unsavedDiary = useDiaryStore((s) => Object.keys(s.unsaved).length > 0)
  const unsaved = kind === 'confirm-import' && (unsavedNotes || unsavedDiary)

  useEffect(() => {
    mounted.current = true
    if (kind === 'unlock') field.current?.focus()
    else if (kind === 'confirm-import') cancelButton.current?.focus()
    else submitButton.current?.focus()
    return () => {
      mounted.current = false
    }
  }, [kind])

  const submit = async () => {
    if (busy) return
    if (kind !== 'unlock') return onFinish(true)
    if (!password) return
    setBusy(true)
    setError('')
    try {
      const reply = await invoke<{ unlocked?: unknown }>('corvane_call', {
        method: 'corvane.diary.unlock',
        params: { password },
      })
      if (!mounted.current) return
      setPassword('')
      if (reply && reply.unlocked === true) {
        diaryStore.getState().setUnlocked(true)
        onFinish(true)
        return
      }
      setError(t('common.invalid_password'))
    } catch {
      if (!mounted.current) return
      setError(t('settings.backup_unlock_failed'))
    }
    setBusy(false)
    field.current?.focus()
  }

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key !== 'Escape') return
    e.preventDefault()
    if (!busy) onFinish(kind === 'restored')
  }

  // Rendered at the document's end: the dashboard's content area is a layout
  // containment boundary, which would hold a fixed backdrop to that area and
  // leave the sidebar uncovered.
  return createPortal(
      <div className="backup-dialog-backdrop" onKeyDown={onKeyDown}>
        <div
          className="backup-dialog"
          role="dialog"
          aria-modal="true"
          aria-labelledby="backup-dialog-title"
          aria-describedby="backup-dialog-description"
          data-kind={kind}
        >
          <form
            onSubmit={(e) => {
              e.preventDefault()
              void submit()
            }}
          >
            <div className="backup-dialog-heading">
              <Icon name={spec.icon} size={20} />
              <h2 id="backup-dialog-title">{t(spec.title)}</h2>
            </div>
            <p id="backup-dialog-description">{t(spec.text)}</p>
            {unsaved && (
              <p className="backup-dialog-error backup-dialog-unsaved" role="alert">
                {t('settings.import_unsaved')}
              </p>
            )}
            {kind === 'unlock' && (
              <div className="backup-dialog-password">
                <label htmlFor="backup-diary-password" id={titleId}>
                  {t('settings.backup_password_label')}
                </label>
                <input
                  ref={field}
                  id="backup-diary-password"
                  type="password"
                  autoComplete="current-password"
                  value={password}
                  readOnly={busy}
                  aria-invalid={error ? true : undefined}
                  aria-describedby={error ? 'backup-unlock-error' : undefined}
                  onChange={(e) => {
                    setPassword(e.target.value)
                    setError('')
                  }}
                />
                {error && (
                  <p id="backup-unlock-error" className="backup-dialog-error" role="alert">
                    {error}
                  </p>
                )}
              </div>
            )}
            <div className="backup-dialog-actions">
              {kind !== 'restored' && (
                <button ref={cancelButton} type="button" className="secondary" disabled={busy} onClick={() => onFinish(false)}>
                  {t('common.cancel')}
                </button>
              )}
              <button
                ref={submitButton}
                type="submit"
                className="primary"
                disabled={busy || (kind === 'unlock' && !password)}
              >
                {kind === 'unlock'
                  ? t(busy ? 'settings.backup_unlock_busy' : 'settings.backup_unlock_continue')
                  : t('common.confirm')}
              </button>
            </div>
          </form>
        </div>
      </div>,
    document.body,
  )
}
