import { cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../platform', () => ({
  invoke: vi.fn(async () => null),
  isCorvane: () => false,
  listen: vi.fn(async () => () => {}),
}))

const { i18n } = await import('../shared/i18n')
const { useSettingsStore } = await import('../shared/settingsStore')
const { taskStore } = await import('../tasks/taskStore')
const { CalendarView } = await import('./CalendarView')
const { registerTaskSources, unregisterAllCalendarSources, TODO_SOURCE } = await import('./calendarSources')
import type { Task } from '../tasks/taskTypes'

const pad = (n: number) => String(n).padStart(2, '0')
const now = new Date()
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`
const task = (id: string, title = id): Task => ({ id, title, completed: false, priority: 'medium', date: today })
const chips = () => Array.from(document.querySelectorAll('.calendar-grid .chip-text'), (x) => x.textContent)

beforeEach(async () => {
  unregisterAllCalendarSources()
  registerTaskSources()
  useSettingsStore.setState({ language: 'en', calendar: { ...useSettingsStore.getState().calendar, hiddenSourceIds: [], hideCompleted: false, maxPerCell: 0 } })
  await i18n.changeLanguage('en')
  taskStore.setState({ tasks: [task('a', 'Alpha')] })
})
afterEach(() => cleanup())

describe('calendar view', () => {
  // A month shown before is not shown again from what was kept when anything it was drawn from changed meanwhile.
  it.each([
    ['a task added', () => taskStore.setState({ tasks: [task('a', 'Alpha'), task('b', 'Beta')] }), ['Alpha', 'Beta']],
    ['a title changed', () => taskStore.setState({ tasks: [task('a', 'Alpha 2')] }), ['Alpha 2']],
    [
      'its source hidden',
      () => useSettingsStore.setState({ calendar: { ...useSettingsStore.getState().calendar, hiddenSourceIds: [TODO_SOURCE] } }),
      [],
    ],
    ['the sources registered anew without it', () => unregisterAllCalendarSources(), []],
    ['nothing', () => {}, ['Alpha']],
  ])('coming back after %s shows the month as it is now', (_what, change, expected) => {
    const first = render(<CalendarView />)
    expect(chips()).toEqual(['Alpha'])
    first.unmount()
    change()
    render(<CalendarView />)
    expect(chips()).toEqual(expected)
  })
})
