import { act, cleanup, fireEvent, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../../shared/rpc', () => ({ rpc: vi.fn(async () => []) }))

// The widget's own window, 320 by 320 physical pixels at a scale of 2.
const win = {
  size: { width: 320, height: 320 },
  sizes: [] as Array<{ width: number; height: number }>,
  scaleFactor: async () => 2,
  innerSize: async () => ({ ...win.size }),
  setSize: async (s: { width: number; height: number }) => {
    win.size = { width: s.width, height: s.height }
    win.sizes.push(win.size)
  },
  setResizable: async () => {},
  setPosition: async () => {},
  isMinimized: async () => false,
  outerPosition: async () => ({ x: 0, y: 0 }),
  onResized: async () => () => {},
  onMoved: async () => () => {},
  onFocusChanged: async () => () => {},
}
let inWindow = false
vi.mock('../../platform', async (original) => ({
  ...(await original<typeof import('../../platform')>()),
  isCorvane: () => inWindow,
  getCurrentWindow: () => win,
}))

await import('../../shared/i18n')
const { TodayTasksWidget } = await import('./TodayTasksWidget')
const { CalendarWidget } = await import('./CalendarWidget')

beforeEach(() => {
  localStorage.clear()
  inWindow = false
})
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

  it('changes only the height of the calendar widget when the weeks change, by whole rows', async () => {
    inWindow = true
    win.size = { width: 320, height: 320 }
    win.sizes = []
    const rect = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return { height: this.classList.contains('widget-cal-cell') ? 30 : 0, width: 0, top: 0, left: 0, bottom: 0, right: 0, x: 0, y: 0, toJSON: () => ({}) }
    })
    localStorage.setItem('corvane-widget-calendar-weeks', '3')
    render(<CalendarWidget />)
    fireEvent.click(document.querySelector('.widget-header-buttons [aria-expanded]')!)
    const weeks = document.querySelector('.widget-cal-cfg input[type=range]') as HTMLInputElement
    for (const n of ['1', '2', '4', '3']) {
      await act(async () => {
        fireEvent.change(weeks, { target: { value: n } })
      })
    }
    rect.mockRestore()
    // 30 px a row at a scale of 2: 60 physical pixels a week, from 3 weeks to 1, 2, 4 and back to 3.
    expect(win.sizes).toEqual([
      { width: 320, height: 200 },
      { width: 320, height: 260 },
      { width: 320, height: 380 },
      { width: 320, height: 320 },
    ])
  })
})
