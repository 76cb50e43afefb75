import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { i18n } from '../shared/i18n'

const invoke = vi.fn()
vi.mock('../platform', () => ({ invoke: (...a: unknown[]) => invoke(...a) }))

const { BugReportDialog } = await import('./BugReportDialog')
const { clampReportMessage, sendReport, versionFromReportText } = await import('./report')

const ENDPOINT = 'https://reports.example.test/v1/report'
const body = { id: 'abc', category: 'bug' as const, message: 'm', text: 't', appVersion: '0.9.0' }
const response = (status: number, text = '') => ({ status, text: async () => text }) as unknown as Response

describe('sendReport', () => {
  it.each([
    ['2xx', async () => response(204), { kind: 'sent' }],
    ['503 with an empty body', async () => response(503), { kind: 'offline', detail: 'server busy (503)' }],
    ['429 with a reason', async () => response(429, '  slow down  '), { kind: 'offline', detail: 'slow down' }],
    ['400 with a reason', async () => response(400, 'bad'), { kind: 'rejected', status: 400, detail: 'bad' }],
    ['a long refusal is cut', async () => response(413, 'x'.repeat(500)), { kind: 'rejected', status: 413, detail: 'x'.repeat(200) }],
    ['a network failure', async () => Promise.reject(new TypeError('Failed to fetch')), { kind: 'offline', detail: 'Failed to fetch' }],
  ])('%s', async (_name, fetch, expected) => {
    expect(await sendReport(body, { fetch: fetch as unknown as typeof globalThis.fetch, endpoint: ENDPOINT })).toEqual(expected)
  })

  it('posts the body as JSON and gives up after the time limit', async () => {
    vi.useFakeTimers()
    const fetch = vi.fn((_url: string, init: RequestInit) => new Promise<Response>((_r, reject) => {
      init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))
    }))
    const sent = sendReport(body, { fetch: fetch as unknown as typeof globalThis.fetch, endpoint: ENDPOINT })
    await vi.advanceTimersByTimeAsync(15000)
    expect(await sent).toEqual({ kind: 'offline', detail: 'timed out after 15s' })
    const [url, init] = fetch.mock.calls[0]
    expect(url).toBe(ENDPOINT)
    expect(init.method).toBe('POST')
    expect((init.headers as Record<string, string>)['content-type']).toBe('application/json')
    expect(JSON.parse(init.body as string)).toEqual(body)
    vi.useRealTimers()
  })

  it('without a configured endpoint nothing is sent', async () => {
    const fetch = vi.fn()
    expect(await sendReport(body, { fetch: fetch as unknown as typeof globalThis.fetch, endpoint: '' })).toEqual({
      kind: 'offline',
      detail: 'no report endpoint configured',
    })
    expect(await sendReport(body, { fetch: fetch as unknown as typeof globalThis.fetch, endpoint: 'http://plain.test/v1/report' })).toMatchObject({ kind: 'offline' })
    expect(fetch).not.toHaveBeenCalled()
  })
})

describe('report texts', () => {
  it('clamps by code points and finds the version line', () => {
    expect(clampReportMessage('  hi  ')).toBe('hi')
    expect(clampReportMessage('😀'.repeat(4001))).toBe('😀'.repeat(4000) + '…')
    expect(versionFromReportText('CORVANE bug report\nid: x\nversion:   1.2.3 \n')).toBe('1.2.3')
    expect(versionFromReportText('no such line')).toBe('0.0.0')
  })
})

describe('BugReportDialog', () => {
  let builds: { category: string; message: string; includeLog: boolean }[]
  beforeEach(() => {
    vi.useFakeTimers()
    builds = []
    invoke.mockReset()
    invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'corvane_build_report') {
        builds.push(args as never)
        const id = 'id' + builds.length
        return { report: { id }, text: `CORVANE ${args.category} report\nid: ${id}\nversion: 0.9.0\n` }
      }
      if (cmd === 'corvane_save_report') return '/state/logs/reports/corvane-report-' + args.id + '.txt'
      throw 'unexpected ' + cmd
    })
  })
  afterEach(() => {
    cleanup()
    vi.useRealTimers()
  })

  it('rebuilds 250 ms after the last change and never sends while typing', async () => {
    const fetch = vi.fn(async () => response(200))
    render(<BugReportDialog open onClose={() => {}} sendOptions={{ fetch, endpoint: ENDPOINT }} />)
    await act(() => vi.advanceTimersByTimeAsync(249))
    expect(builds).toHaveLength(0)
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect(builds).toHaveLength(1)
    const area = screen.getByRole('textbox')
    for (const text of ['a', 'ab', 'abc']) {
      fireEvent.change(area, { target: { value: text } })
      await act(() => vi.advanceTimersByTimeAsync(100))
    }
    expect(builds).toHaveLength(1)
    await act(() => vi.advanceTimersByTimeAsync(150))
    expect(builds.map((b) => b.message)).toEqual(['', 'abc'])
    fireEvent.click(screen.getByRole('checkbox'))
    await act(() => vi.advanceTimersByTimeAsync(250))
    expect(builds[2]).toMatchObject({ includeLog: false, message: 'abc' })
    expect(fetch).not.toHaveBeenCalled()
    expect(screen.getByText(/id: id3/)).toBeTruthy()
  })

  it.each([
    ['accepted', () => response(201), 'Sent.', false],
    ['offline', () => response(503), 'Sending failed, so the report was saved to a file.', true],
    ['refused', () => response(400, 'nope'), 'Sending failed, so the report was saved to a file.', true],
  ])('a send that is %s', async (_name, answer, title, saved) => {
    const fetch = vi.fn(async () => answer())
    render(<BugReportDialog open onClose={() => {}} sendOptions={{ fetch, endpoint: ENDPOINT }} />)
    fireEvent.change(screen.getByRole('textbox'), { target: { value: ' it crashed ' } })
    await act(() => vi.advanceTimersByTimeAsync(250))
    await act(async () => {
      fireEvent.click(screen.getByText('Send'))
    })
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(screen.getByText(title)).toBeTruthy()
    expect(fetch).toHaveBeenCalledTimes(1)
    expect(JSON.parse((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].body as string)).toMatchObject({
      id: 'id1',
      message: 'it crashed',
      appVersion: '0.9.0',
    })
    const saves = invoke.mock.calls.filter((c) => c[0] === 'corvane_save_report')
    expect(saves.length).toBe(saved ? 1 : 0)
    if (saved) expect(screen.getByText('/state/logs/reports/corvane-report-id1.txt')).toBeTruthy()
  })

  // This build names no endpoint, as every test build does.
  it.each([
    ['en', 'This build of CORVANE does not send reports, so the report was saved to a file.', 'Send'],
    ['ko', '이 CORVANE 빌드는 신고를 보내지 않아서 파일로 저장했습니다.', '보내기'],
  ])('without an endpoint nothing is tried and the dialog says so (%s)', async (language, title, send) => {
    await act(() => i18n.changeLanguage(language))
    try {
      const fetch = vi.fn(async () => response(200))
      render(<BugReportDialog open onClose={() => {}} sendOptions={{ fetch }} />)
      expect(document.querySelector('.bug-report-unsent')?.textContent).toBe(i18n.t('support.not_sent_hint'))
      fireEvent.change(screen.getByRole('textbox'), { target: { value: 'it crashed' } })
      await act(() => vi.advanceTimersByTimeAsync(250))
      await act(async () => {
        fireEvent.click(screen.getByText(send))
      })
      await act(() => vi.advanceTimersByTimeAsync(0))
      expect(fetch).not.toHaveBeenCalled()
      expect(screen.getByText(title)).toBeTruthy()
      expect(screen.getByText('/state/logs/reports/corvane-report-id1.txt')).toBeTruthy()
      const shown = document.body.textContent ?? ''
      expect(shown).not.toContain('network')
      expect(shown).not.toContain(i18n.t('support.failed_offline', { detail: '' }).slice(0, 8))
      expect(shown).not.toContain('endpoint')
      expect(screen.queryByText(i18n.t('support.retry'))).toBeNull()
    } finally {
      await act(() => i18n.changeLanguage('en'))
    }
  })

  it('a failed save without an endpoint keeps the form with both reasons', async () => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'corvane_build_report') return { report: { id: 'id1' }, text: 'version: 0.9.0\n' }
      throw 'could not write /x: No space left on device'
    })
    render(<BugReportDialog open onClose={() => {}} />)
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'it crashed' } })
    await act(() => vi.advanceTimersByTimeAsync(250))
    await act(async () => {
      fireEvent.click(screen.getByText('Send'))
    })
    await act(() => vi.advanceTimersByTimeAsync(0))
    expect(document.querySelector('.bug-report-error')?.textContent).toBe(
      'This build of CORVANE does not send reports. · could not write /x: No space left on device',
    )
  })
})
