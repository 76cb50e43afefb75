// Told once after a start that found the database damaged and, with no copy
// to take its place, began an empty one: without it the user sees an empty
// dashboard and may think everything was erased.
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { invoke, isCorvane } from '../platform'
import { ModalDialog } from '../shared/components/ModalDialog'

interface StartNotice {
  damagedFile?: unknown
}

export function DamagedStartNotice() {
  const { t } = useTranslation()
  const [kept, setKept] = useState<string | null>(null)
  useEffect(() => {
    if (!isCorvane()) return
    let gone = false
    invoke<StartNotice | null>('corvane_start_notice')
      .then((notice) => {
        if (!gone && notice && typeof notice.damagedFile === 'string') setKept(notice.damagedFile)
      })
      .catch((e) => console.error('[page] the start notice could not be read:', e))
    return () => {
      gone = true
    }
  }, [])
  if (kept === null) return null
  const close = () => setKept(null)
  return (
    <ModalDialog className="close-ask-modal damaged-start-notice" onCancel={close}>
      <h3>{t('startNotice.title')}</h3>
      <p>{t('startNotice.fresh')}</p>
      <p>
        {t('startNotice.kept')} <code>{kept}</code>
      </p>
      <div className="close-ask-actions">
        <button type="button" className="btn-secondary" data-autofocus onClick={close}>
          {t('common.close')}
        </button>
      </div>
    </ModalDialog>
  )
}
