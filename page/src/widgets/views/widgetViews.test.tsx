import { cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../../shared/rpc', () => ({ rpc: vi.fn(async () => []) }))

await import('../../shared/i18n')
const { TodayTasksWidget } = await import('./TodayTasksWidget')
const { CalendarWidget } = await import('./CalendarWidget')

beforeEach(() => localStorage.clear())
afterEach(() => cleanup())

const dragRegions = () => document.querySelectorAll('[data-corvane-drag-region]').length

describe('widget views', () => {
  it.each([
    ['todayTasks', TodayTasksWidget],
    ['calendar', CalendarWidget],
  ] as const)('the %s widget has no drag region while pinned', (id, View) => {
    render(<View />)
    expect(dragRegions()).toBeGreaterThan(0)
    cleanup()
    localStorage.setItem(`corvane-widget-pin-${id}`, '1')
    render(<View />)
    expect(document.querySelector('.widget-glass.locked')).not.toBeNull()
    expect(dragRegions()).toBe(0)
  })
})
