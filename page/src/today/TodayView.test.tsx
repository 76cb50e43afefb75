import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../platform', () => ({
  invoke: vi.fn(async () => null),
  isCorvane: () => false,
  listen: vi.fn(async () => () => {}),
}))
vi.mock('./todaySlots', () => ({ todaySlots: {} }))
const model = vi.hoisted(() => ({ calls: 0 }))
vi.mock('./todayModel', async (original) => {
  const real = await original<typeof import('./todayModel')>()
  return {
    ...real,
    todayModel: (...args: Parameters<typeof real.todayModel>) => {
      model.calls += 1
      return real.todayModel(...args)
    },
  }
})

const { i18n } = await import('../shared/i18n')
const { TodayView } = await import('./TodayView')
const { taskStore } = await import('../tasks/taskStore')
type Task = import('../tasks/taskTypes').Task

beforeEach(async () => {
  await i18n.changeLanguage('en')
  vi.useFakeTimers()
  model.calls = 0
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

const clock = () => document.querySelector('.today-clock')?.textContent
const greeting = () => document.querySelector('.today-greeting')?.textContent

describe('today view clock', () => {
  it('re-renders only the clock face between minutes, and the whole view as the minute and the hour turn', () => {
    vi.setSystemTime(new Date(2025, 2, 7, 11, 58, 30))
    render(<TodayView onNav={() => {}} />)
    const rendered = model.calls
    expect(clock()).toBe('11:58 AM')
    act(() => void vi.advanceTimersByTime(29_000))
    expect(model.calls).toBe(rendered)
    expect(clock()).toBe('11:58 AM')
    act(() => void vi.advanceTimersByTime(1_000))
    expect(clock()).toBe('11:59 AM')
    const atMinute = model.calls
    expect(atMinute).toBeGreaterThan(rendered)
    expect(greeting()).toBe('Good morning.')
    act(() => void vi.advanceTimersByTime(59_000))
    expect(model.calls).toBe(atMinute)
    act(() => void vi.advanceTimersByTime(1_000))
    expect(clock()).toBe('12:00 PM')
    expect(greeting()).toBe('Good afternoon.')
  })

  it('stops its clock while the page is hidden and shows the time the moment it is shown', () => {
    const setHidden = (hidden: boolean) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') })
      act(() => void document.dispatchEvent(new Event('visibilitychange')))
    }
    vi.setSystemTime(new Date(2025, 2, 7, 9, 0, 0))
    render(<TodayView onNav={() => {}} />)
    setHidden(true)
    try {
      expect(vi.getTimerCount()).toBe(0)
      act(() => void vi.advanceTimersByTime(150_000))
      expect(clock()).toBe('9:00 AM')
      setHidden(false)
      expect(clock()).toBe('9:02 AM')
      act(() => void vi.advanceTimersByTime(30_000))
      expect(clock()).toBe('9:03 AM')
    } finally {
      setHidden(false)
    }
  })

  it('stops its clock when unmounted', () => {
    vi.setSystemTime(new Date(2025, 2, 7, 9, 0, 0))
    const { unmount } = render(<TodayView onNav={() => {}} />)
    expect(vi.getTimerCount()).toBeGreaterThan(0)
    unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('today view schedule', () => {
  const timed = (id: string, startTime: string, title: string, extra: Partial<Task> = {}): Task => ({
    id, title, startTime, completed: false, priority: 'medium', date: '2025-03-07', ...extra,
  })
  const rows = () =>
    [...document.querySelectorAll<HTMLElement>('.today-events .today-event')].map((row) => ({
      time: row.querySelector('.today-event-time')?.textContent,
      title: row.querySelector('.today-event-title')?.textContent,
      next: row.querySelector('.today-next')?.textContent ?? null,
      dot: row.querySelector<HTMLElement>('.today-event-dot')?.style.background,
    }))

  it('lists the timed entries by time, marks the next one, and follows the clock, the store and the language', async () => {
    vi.setSystemTime(new Date(2025, 2, 7, 10, 30, 0))
    taskStore.setState({
      tasks: [
        timed('b', '14:00', 'Review'),
        timed('a', '09:00', 'Standup'),
        timed('s', '12:00', 'stored title', { i18nKey: 'welcome_1' }),
        timed('other', '11:00', 'Another day', { date: '2025-03-08' }),
      ],
    })
    render(<TodayView onNav={() => {}} />)
    const accent = 'var(--accent)'
    const ink = 'var(--ink-4)'
    expect(rows()).toEqual([
      { time: '09:00', title: 'Standup', next: null, dot: ink },
      { time: '12:00', title: 'Welcome to CORVANE 🌿', next: 'Next', dot: accent },
      { time: '14:00', title: 'Review', next: null, dot: ink },
    ])
    act(() => void vi.advanceTimersByTime(2 * 60 * 60 * 1000))
    expect(rows().map((r) => r.next)).toEqual([null, null, 'Next'])
    act(() => taskStore.setState({ tasks: [...taskStore.getState().tasks, timed('c', '13:00', 'Lunch')] }))
    expect(rows().map((r) => [r.time, r.title, r.next])).toEqual([
      ['09:00', 'Standup', null],
      ['12:00', 'Welcome to CORVANE 🌿', null],
      ['13:00', 'Lunch', 'Next'],
      ['14:00', 'Review', null],
    ])
    await act(async () => void (await i18n.changeLanguage('ko')))
    expect(rows().map((r) => [r.title, r.next])).toEqual([
      ['Standup', null],
      ['CORVANE에 오신 것을 환영합니다 🌿', null],
      ['Lunch', '다음'],
      ['Review', null],
    ])
    act(() => taskStore.setState({ tasks: [] }))
    expect(document.querySelector('.today-events')).toBeNull()
    expect(document.querySelector('.today-muted')?.textContent).toBe('일정이 없어요. 오늘은 온전히 당신의 것.')
  })

  it("draws a long day's rows in steps as the view is scrolled towards them, each drawn row following the clock", () => {
    // The engine's report that the room kept below the drawn rows came near the view, given by hand.
    const near: (() => void)[] = []
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private readonly report: (entries: { isIntersecting: boolean }[]) => void) {}
        observe() {
          near.push(() => this.report([{ isIntersecting: true }]))
        }
        disconnect() {}
      },
    )
    try {
      vi.setSystemTime(new Date(2025, 2, 7, 5, 0, 0))
      const at = (i: number) => `${String(6 + Math.floor(i / 12)).padStart(2, '0')}:${String((i % 12) * 5).padStart(2, '0')}`
      taskStore.setState({ tasks: Array.from({ length: 100 }, (_, i) => timed(`t${i}`, at(i), `Slot ${i}`)) })
      render(<TodayView onNav={() => {}} />)
      const room = () => document.querySelector<HTMLElement>('.today-events-rest')
      const first = rows().length
      expect(first).toBeGreaterThanOrEqual(12)
      expect(first).toBeLessThan(100)
      expect(rows().map((r) => r.title)).toEqual(Array.from({ length: first }, (_, i) => `Slot ${i}`))
      expect(parseFloat(room()!.style.height)).toBeGreaterThan((100 - first) * 30)

      act(() => near.at(-1)!())
      const second = rows().length
      expect(second).toBeGreaterThan(first)
      // 06:42: the next entry is the ninth, among the first rows drawn.
      act(() => void vi.advanceTimersByTime((60 + 42) * 60 * 1000))
      expect(rows().map((r) => r.next)).toEqual(Array.from({ length: second }, (_, i) => (i === 9 ? 'Next' : null)))
      for (let step = 0; step < 10 && room(); step++) act(() => near.at(-1)!())
      expect(room()).toBeNull()
      expect(rows().map((r) => [r.time, r.title])).toEqual(Array.from({ length: 100 }, (_, i) => [at(i), `Slot ${i}`]))
    } finally {
      vi.unstubAllGlobals()
    }
  })
})
