// The problem report dialog: category, description, the choice of attaching
// the log, and the exact text that would leave the machine. Nothing is sent
// before Send is pressed.
import { useEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { useTranslation } from 'react-i18next'
import { invoke } from '../platform'
import { Icon } from '../shared/components/Icon'
import {
  clampReportMessage,
  copyText,
  MAX_REPORT_MESSAGE,
  REBUILD_DELAY_MS,
  REPORT_CATEGORIES,
  reportBody,
  sendReport,
  SUPPORT_ADDRESS,
  type BuiltReport,
  type ReportCategory,
  type SendOptions,
} from './report'
import './support.css'

type Status =
  | { kind: 'editing' }
  | { kind: 'sending' }
  | { kind: 'sent'; id: string }
  | { kind: 'saved'; path: string; reason: string }
  | { kind: 'refused'; reason: string }

function asText(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}

export function BugReportDialog({
  open,
  onClose,
  sendOptions,
}: {
  open: boolean
  onClose: () => void
  /** The network function and endpoint; the built-in ones when left out. */
  sendOptions?: SendOptions
}) {
  const { t, i18n } = useTranslation()
  const [category, setCategory] = useState<ReportCategory>('bug')
  const [message, setMessage] = useState('')
  const [includeLog, setIncludeLog] = useState(true)
  const [built, setBuilt] = useState<BuiltReport | null>(null)
  const [buildError, setBuildError] = useState('')
  const [status, setStatus] = useState<Status>({ kind: 'editing' })
  const [copied, setCopied] = useState('')
  const generation = useRef(0)
  const language = i18n.language

  useEffect(() => {
    if (open) {
      setStatus({ kind: 'editing' })
      setCopied('')
    }
  }, [open])

  useEffect(() => {
    const mine = ++generation.current
    if (!open) return
    const timer = setTimeout(() => {
      invoke<BuiltReport>('corvane_build_report', {
        category,
        message: clampReportMessage(message),
        locale: language,
        includeLog,
      }).then(
        (reply) => {
          if (generation.current !== mine) return
          setBuilt(reply)
          setBuildError('')
        },
        (e: unknown) => {
          if (generation.current !== mine) return
          setBuilt(null)
          setBuildError(asText(e))
        },
      )
    }, REBUILD_DELAY_MS)
    return () => clearTimeout(timer)
  }, [open, category, message, includeLog, language])

  const send = async () => {
    if (!built || !message.trim()) return
    const report = built
    setStatus({ kind: 'sending' })
    const result = await sendReport(reportBody(report, category, message), sendOptions)
    if (result.kind === 'sent') {
      setStatus({ kind: 'sent', id: report.report.id })
      return
    }
    const reason =
      result.kind === 'offline'
        ? t('support.failed_offline', { detail: result.detail })
        : t('support.failed_refused', { detail: result.detail })
    try {
      const path = await invoke<string>('corvane_save_report', { id: report.report.id, text: report.text })
      setStatus({ kind: 'saved', path, reason })
    } catch (e) {
      setStatus({ kind: 'refused', reason: reason + ' · ' + asText(e) })
    }
  }

  const copy = async (what: 'path' | 'mail', text: string) => {
    setCopied((await copyText(text)) ? what : what + ':failed')
  }

  if (!open) return null
  const sending = status.kind === 'sending'
  // At the document's end, so that the overlay covers the whole window and not
  // only the dashboard's content area, a layout containment boundary.
  return createPortal(
      <div className="modal-overlay" onClick={(e) => e.target === e.currentTarget && onClose()}>
        <div className="modal bug-report-modal" role="dialog" aria-modal="true" aria-labelledby="bug-report-title">
          <div className="modal-header">
            <h2 id="bug-report-title">{t('support.title')}</h2>
            <button type="button" className="modal-close" aria-label={t('common.close')} onClick={onClose}>
              <Icon name="x" size={18} />
            </button>
          </div>
          <div className="modal-body bug-report-body">
            {status.kind === 'sent' ? (
              <div className="bug-report-result">
                <div className="bug-report-result-title">{t('support.sent_title')}</div>
                <div className="bug-report-result-detail">{t('support.sent_detail', { id: status.id })}</div>
              </div>
            ) : status.kind === 'saved' ? (
              <div className="bug-report-result">
                <div className="bug-report-result-title">{t('support.saved_title')}</div>
                <div className="bug-report-result-detail">{status.reason}</div>
                <div className="bug-report-path">{status.path}</div>
                <div className="bug-report-actions">
                  <button type="button" onClick={() => void copy('path', status.path)}>
                    {copied === 'path' ? t('support.copied') : t('support.copy_path')}
                  </button>
                  <button type="button" disabled={!SUPPORT_ADDRESS} onClick={() => void copy('mail', SUPPORT_ADDRESS)}>
                    {copied === 'mail' ? t('support.copied') : t('support.copy_address')}
                  </button>
                  <button type="button" className="primary" disabled={sending} onClick={() => void send()}>
                    {t('support.retry')}
                  </button>
                </div>
              </div>
            ) : (
              <>
                <div className="bug-report-categories">
                  {REPORT_CATEGORIES.map((c) => (
                    <button
                      key={c}
                      type="button"
                      className={`bug-report-chip${category === c ? ' active' : ''}`}
                      aria-pressed={category === c}
                      data-category={c}
                      onClick={() => setCategory(c)}
                    >
                      {t('support.category_' + c)}
                    </button>
                  ))}
                </div>
                <label className="bug-report-label" htmlFor="bug-report-message">
                  {t('support.what_happened')}
                </label>
                <textarea
                  id="bug-report-message"
                  className="bug-report-message"
                  rows={5}
                  maxLength={MAX_REPORT_MESSAGE}
                  placeholder={t('support.placeholder')}
                  value={message}
                  onChange={(e) => setMessage(e.target.value)}
                />
                <label className="bug-report-check">
                  <input type="checkbox" checked={includeLog} onChange={(e) => setIncludeLog(e.target.checked)} />
                  {t('support.include_log')}
                </label>
                <p className="bug-report-privacy">{t('support.privacy_note')}</p>
                <details className="bug-report-preview">
                  <summary>{t('support.preview')}</summary>
                  <pre>{buildError || built?.text || t('support.preview_building')}</pre>
                </details>
                {status.kind === 'refused' && <p className="bug-report-error">{status.reason}</p>}
                <div className="bug-report-actions">
                  <button type="button" disabled={sending} onClick={onClose}>
                    {t('common.cancel')}
                  </button>
                  <button
                    type="button"
                    className="primary bug-report-send"
                    disabled={sending || !message.trim() || !built}
                    onClick={() => void send()}
                  >
                    {sending ? t('support.sending') : t('support.send')}
                  </button>
                </div>
              </>
            )}
          </div>
        </div>
      </div>,
    document.body,
  )
}

export function SupportSection({ onOpenReport }: { onOpenReport: () => void }) {
  const { t } = useTranslation()
  return (
    <section className="settings-section support">
      <h2>🐛 {t('support.section')}</h2>
      <p className="settings-hint">{t('support.description')}</p>
      <button type="button" className="support-open-btn" onClick={onOpenReport}>
        {t('support.open')}
      </button>
    </section>
  )
}
