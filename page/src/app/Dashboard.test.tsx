import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const rows = ['corvane.calendar', 'corvane.todo', 'corvane.notes', 'corvane.diary', 'corvane.pomodoro'].map((id) => ({ id, state: 'active', deps: [], active_dependents: [] }))
const invoke = vi.fn(async (cmd: string) => (cmd === 'corvane_list_modules' ? rows : null))
vi.mock('../platform', () => ({
  invoke: (...a: [string]) => invoke(...a),
  isCorvane: () => false,
  listen: vi.fn(async () => () => {}),
  autostart: { isEnabled: async () => false, enable: async () => {}, disable: async () => {} },
  isPermissionGranted: async () => false,
}))
const runScheduleCheck = vi.fn()
vi.mock('./bootSteps', () => ({
  bootSteps: {},
  hostedJobs: { createScheduleRecord: () => ({ fired: [] as string[] }), runScheduleCheck: (r: unknown) => runScheduleCheck(r) },
}))
vi.mock('./views', () => ({ mainViews: {} }))

const { i18n } = await import('../shared/i18n')
const { useSettingsStore } = await import('../shared/settingsStore')
const { Dashboard } = await import('./Dashboard')

beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  useSettingsStore.setState({ isFirstTimeSetupComplete: true, language: 'en' })
  await i18n.changeLanguage('en')
  runScheduleCheck.mockClear()
})
afterEach(() => cleanup())

const activeView = () => document.querySelector('.nav-item.active')?.getAttribute('data-view')
const navRequest = (value: string) =>
  act(() => {
    window.dispatchEvent(new StorageEvent('storage', { key: 'corvane-nav', newValue: value }))
  })

describe('dashboard', () => {
  it('keeps the record of fired reminders when the language changes', async () => {
    render(<Dashboard />)
    await act(async () => {})
    const first = runScheduleCheck.mock.calls[0][0]
    await act(async () => {
      useSettingsStore.getState().setLanguage('ko')
    })
    expect(i18n.language).toBe('ko')
    expect(runScheduleCheck.mock.calls.length).toBeGreaterThan(1)
    for (const [record] of runScheduleCheck.mock.calls) expect(record).toBe(first)
  })

  it('follows valid navigation requests and ignores the rest', async () => {
    render(<Dashboard />)
    await act(async () => {})
    expect(activeView()).toBe('today')
    navRequest('{"view":"pomodoro","ts":1}')
    expect(activeView()).toBe('pomodoro')
    navRequest('{"view":"nowhere","ts":2}')
    navRequest('not json')
    expect(activeView()).toBe('pomodoro')
    navRequest('{"view":"calendar","date":"2025-03-07","ts":3}')
    expect(activeView()).toBe('tasks')
  })

  it('applies a request kept from the welcome screen when it mounts', async () => {
    render(<Dashboard initialNav={{ kind: 'view', view: 'settings' }} />)
    await act(async () => {})
    expect(activeView()).toBe('settings')
  })

  it('shows the setup instead of the frame until it is completed', async () => {
    useSettingsStore.setState({ isFirstTimeSetupComplete: false })
    render(<Dashboard />)
    await act(async () => {})
    expect(document.querySelector('.setup-wizard')).toBeTruthy()
    expect(document.querySelector('.sidebar')).toBeNull()
  })
})
