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

  it('stops its clock when unmounted', () => {
    vi.setSystemTime(new Date(2025, 2, 7, 9, 0, 0))
    const { unmount } = render(<TodayView onNav={() => {}} />)
    expect(vi.getTimerCount()).toBeGreaterThan(0)
    unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})
