import { useEffect, useRef } from 'react'
import { useTranslation } from 'react-i18next'

export interface CloseAskModalProps {
  dontAsk: boolean
  onDontAskChange: (v: boolean) => void
  onCancel: () => void
  onConfirm: () => void
}

export function CloseAskModal({ dontAsk, onDontAskChange, onCancel, onConfirm }: CloseAskModalProps) {
  const { t } = useTranslation()
  const confirmRef = useRef<HTMLButtonElement>(null)
  // Only on opening: the key handler below follows every change of the
  // callbacks, and ticking the box must leave the focus where it is.
  useEffect(() => {
    confirmRef.current?.focus()
  }, [])
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault()
        onCancel()
      } else if (e.key === 'Enter') {
        e.preventDefault()
        onConfirm()
      }
    }
    window.addEventListener('keydown', onKey, true)
    return () => window.removeEventListener('keydown', onKey, true)
  }, [onCancel, onConfirm])
  return (
    <div className="modal-overlay" onClick={onCancel}>
      <div className="close-ask-modal" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <h3>{t('settings.close_modal_title')}</h3>
        <p>{t('settings.close_modal_msg')}</p>
        <label className="close-ask-remember">
          <input type="checkbox" checked={dontAsk} onChange={(e) => onDontAskChange(e.target.checked)} />
          <span>{t('settings.close_modal_dont_ask')}</span>
        </label>
        <div className="close-ask-actions">
          <button type="button" className="btn-cancel" onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn-secondary" ref={confirmRef} onClick={onConfirm}>
            {t('settings.close_modal_confirm')}
          </button>
        </div>
      </div>
    </div>
  )
}
