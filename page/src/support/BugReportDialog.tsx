// The problem report dialog: category, description, the choice of attaching
// the log, and the exact text that would leave the machine. Nothing is sent
// before Send is pressed.
import { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { useTranslation } from 'react-i18next'
import { invoke } from '../platform'
import { Icon } from '../shared/components/Icon'
import { errorText } from '../shared/errorText'
import {
  clampReportMessage,
  copyText,
  MAX_REPORT_MESSAGE,
  REBUILD_DELAY_MS,
  REPORT_CATEGORIES,
  reportBody,
  sendReport,
  sendsReports,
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
  | { kind: 'saved'; path: string; reason: string; unsent?: boolean }
  | { kind: 'refused'; reason: string }

const LEAST_PREVIEW_HEIGHT = 96

// In a window too short for the whole form, the open preview gives up height
// (down to a few lines) until the form fits: its text then scrolls in the
// preview alone, not in a dialog that scrolls as well.
function useFittedPreview(open: boolean, ...changes: unknown[]) {
  const body = useRef<HTMLDivElement>(null)
  const preview = useRef<HTMLDetailsElement>(null)
  useLayoutEffect(() => {
    const box = body.current
    const details = preview.current
    if (!open || !box || !details) return
    const fit = () => {
      const pre = details.querySelector('pre')
      if (!pre) return
      pre.style.maxHeight = ''
      const over = box.scrollHeight - box.clientHeight
      if (details.open && over > 0) {
        pre.style.maxHeight = Math.max(LEAST_PREVIEW_HEIGHT, pre.offsetHeight - over) + 'px'
      }
    }
    fit()
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(fit) : null
    observer?.observe(box)
    details.addEventListener('toggle', fit)
    window.addEventListener('resize', fit)
    return () => {
      observer?.disconnect()
      details.removeEventListener('toggle', fit)
      window.removeEventListener('resize', fit)
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, ...changes])
  return { body, preview }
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
  const fitted = useFittedPreview(open, status.kind, built, buildError, language)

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
          setBuildError(errorText(e))
        },
      )
    }, REBUILD_DELAY_MS)
    return () => clearTimeout(timer)
  }, [open, category, message, includeLog, language])

  // A build without an endpoint tries no network at all; the report goes
  // straight to the file, and the dialog says why.
  const unsent = !sendsReports(sendOptions?.endpoint)

  const send = async () => {
    if (!built || !message.trim()) return
    const report = built
    setStatus({ kind: 'sending' })
    let reason = t('support.not_sent')
    if (!unsent) {
      const result = await sendReport(reportBody(report, category, message), sendOptions)
      if (result.kind === 'sent') {
        setStatus({ kind: 'sent', id: report.report.id })
        return
      }
      reason =
        result.kind === 'offline'
          ? t('support.failed_offline', { detail: result.detail })
          : t('support.failed_refused', { detail: result.detail })
    }
    try {
      const path = await invoke<string>('corvane_save_report', { id: report.report.id, text: report.text })
      setStatus({ kind: 'saved', path, reason, unsent })
    } catch (e) {
      setStatus({ kind: 'refused', reason: reason + ' · ' + errorText(e) })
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
          <div className="modal-body bug-report-body" ref={fitted.body}>
            {status.kind === 'sent' ? (
              <div className="bug-report-result">
                <div className="bug-report-result-title">{t('support.sent_title')}</div>
                <div className="bug-report-result-detail">{t('support.sent_detail', { id: status.id })}</div>
              </div>
            ) : status.kind === 'saved' ? (
              <div className="bug-report-result">
                <div className="bug-report-result-title">
                  {status.unsent ? t('support.not_sent_title') : t('support.saved_title')}
                </div>
                {!status.unsent && <div className="bug-report-result-detail">{status.reason}</div>}
                <div className="bug-report-path">{status.path}</div>
                <div className="bug-report-actions">
                  <button type="button" onClick={() => void copy('path', status.path)}>
                    {copied === 'path' ? t('support.copied') : t('support.copy_path')}
                  </button>
                  <button type="button" disabled={!SUPPORT_ADDRESS} onClick={() => void copy('mail', SUPPORT_ADDRESS)}>
                    {copied === 'mail' ? t('support.copied') : t('support.copy_address')}
                  </button>
                  {!status.unsent && (
                    <button type="button" className="primary" disabled={sending} onClick={() => void send()}>
                      {t('support.retry')}
                    </button>
                  )}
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
                <details className="bug-report-preview" ref={fitted.preview}>
                  <summary>{t('support.preview')}</summary>
                  <pre>{buildError || built?.text || t('support.preview_building')}</pre>
                </details>
                {status.kind === 'refused' && <p className="bug-report-error">{status.reason}</p>}
              </>
            )}
          </div>
          {/* Outside the scrolling body, so Send stays in view however long the preview. */}
          {(status.kind === 'editing' || status.kind === 'sending' || status.kind === 'refused') && (
            <div className="bug-report-actions bug-report-footer">
              {unsent && <p className="bug-report-unsent">{t('support.not_sent_hint')}</p>}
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
          )}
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
