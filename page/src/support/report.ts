// Sending a built problem report: the request body, the HTTPS send with its
// time limit, and the small text helpers the dialog uses.

import { errorText } from '../shared/errorText'

declare const __CORVANE_REPORT_ENDPOINT__: string
declare const __CORVANE_SUPPORT_ADDRESS__: string

export const REPORT_CATEGORIES = ['bug', 'idea', 'question'] as const
export type ReportCategory = (typeof REPORT_CATEGORIES)[number]
export const MAX_REPORT_MESSAGE = 4000
export const REBUILD_DELAY_MS = 250
export const SEND_TIMEOUT_MS = 15000
export const CLIPBOARD_TIMEOUT_MS = 1500
const MAX_DETAIL = 200

/** The report host as built in: an https URL, or empty when none was configured. */
function configuredHost(): string {
  const host = typeof __CORVANE_REPORT_ENDPOINT__ === 'string' ? __CORVANE_REPORT_ENDPOINT__.trim() : ''
  return host.startsWith('https://') ? host.replace(/\/+$/, '') : ''
}

export const REPORT_ENDPOINT: string = configuredHost() ? configuredHost() + '/v1/report' : ''

/** Whether reports can leave the machine at all: a build without an https endpoint only saves them. */
export function sendsReports(endpoint: string = REPORT_ENDPOINT): boolean {
  return endpoint.startsWith('https://')
}
export const SUPPORT_ADDRESS: string =
  typeof __CORVANE_SUPPORT_ADDRESS__ === 'string' ? __CORVANE_SUPPORT_ADDRESS__.trim() : ''

export interface BuiltReport {
  report: { id: string; [key: string]: unknown }
  text: string
}

export interface ReportBody {
  id: string
  category: ReportCategory
  message: string
  text: string
  appVersion: string
}

export type SendResult =
  | { kind: 'sent' }
  | { kind: 'offline'; detail: string }
  | { kind: 'rejected'; status: number; detail: string }

export interface SendOptions {
  fetch?: typeof fetch
  endpoint?: string
  timeoutMs?: number
}

export function clampReportMessage(text: string, limit = MAX_REPORT_MESSAGE): string {
  const trimmed = text.trim()
  const points = Array.from(trimmed)
  return points.length > limit ? points.slice(0, limit).join('') + '…' : trimmed
}

export function versionFromReportText(text: string): string {
  for (const line of text.split('\n')) {
    if (line.startsWith('version:')) return line.slice('version:'.length).trim()
  }
  return '0.0.0'
}

export function reportBody(built: BuiltReport, category: ReportCategory, message: string): ReportBody {
  return {
    id: built.report.id,
    category,
    message: clampReportMessage(message),
    text: built.text,
    appVersion: versionFromReportText(built.text),
  }
}

export async function sendReport(body: ReportBody, options: SendOptions = {}): Promise<SendResult> {
  const send = options.fetch ?? (typeof fetch === 'function' ? fetch : undefined)
  if (!send) return { kind: 'offline', detail: 'no network stack available' }
  const endpoint = options.endpoint ?? REPORT_ENDPOINT
  if (!sendsReports(endpoint)) return { kind: 'offline', detail: 'no report endpoint configured' }
  const limit = options.timeoutMs ?? SEND_TIMEOUT_MS
  const abort = new AbortController()
  const timer = setTimeout(() => abort.abort(), limit)
  try {
    const response = await send(endpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
      signal: abort.signal,
    })
    if (response.status >= 200 && response.status <= 299) return { kind: 'sent' }
    let detail = ''
    try {
      detail = (await response.text()).slice(0, MAX_DETAIL).trim()
    } catch {
      detail = ''
    }
    if (response.status === 429 || response.status >= 500) {
      return { kind: 'offline', detail: detail || `server busy (${response.status})` }
    }
    return { kind: 'rejected', status: response.status, detail }
  } catch (e) {
    if (abort.signal.aborted) return { kind: 'offline', detail: `timed out after ${Math.round(limit / 1000)}s` }
    return { kind: 'offline', detail: errorText(e) }
  } finally {
    clearTimeout(timer)
  }
}

export async function copyText(text: string): Promise<boolean> {
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined
  if (clip && typeof clip.writeText === 'function') {
    let timer: ReturnType<typeof setTimeout> | undefined
    const ok = await Promise.race([
      clip.writeText(text).then(
        () => true,
        () => false,
      ),
      new Promise<boolean>((resolve) => {
        timer = setTimeout(() => resolve(false), CLIPBOARD_TIMEOUT_MS)
      }),
    ])
    clearTimeout(timer)
    if (ok) return true
  }
  if (typeof document === 'undefined') return false
  try {
    const area = document.createElement('textarea')
    area.value = text
    area.readOnly = true
    area.style.position = 'fixed'
    area.style.opacity = '0'
    document.body.appendChild(area)
    area.select()
    const ok = document.execCommand('copy')
    area.remove()
    return ok
  } catch {
    return false
  }
}
