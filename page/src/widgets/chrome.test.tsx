import { act, renderHook } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../platform', () => ({
  isCorvane: () => false,
  invoke: vi.fn(),
  getAllWindows: vi.fn(async () => []),
  getCurrentWindow: vi.fn(),
  dragRegionProps: { 'data-corvane-drag-region': '' },
}))

const { readOpacity, useWidgetChrome } = await import('./chrome')
const { chooseWidgetId } = await import('./WidgetApp')

beforeEach(() => localStorage.clear())

describe('widget frame', () => {
  it.each([
    ['widget-calendar', '?w=pomodoro', 'calendar'],
    [null, '?w=pomodoro', 'pomodoro'],
    [null, '?w=nothing', 'todayTasks'],
    [null, '', 'todayTasks'],
    ['main', '?w=calendar', 'calendar'],
    ['widget-weather', '', 'weather'],
  ])('label %j with address %j shows %s', (label, search, id) => {
    expect(chooseWidgetId(label, search)).toBe(id)
  })

  it.each([
    [null, 0.9],
    ['0.4', 0.4],
    ['0.75', 0.75],
    ['abc', 0.9],
    ['', 0.9],
    ['Infinity', 0.9],
  ])('stored opacity %j reads as %s', (stored, value) => {
    if (stored !== null) localStorage.setItem('corvane-widget-opacity-pomodoro', stored)
    expect(readOpacity('pomodoro')).toBe(value)
  })

  it('pins, storing "1" and "0", and drops the drag mark while pinned', () => {
    const { result } = renderHook(() => useWidgetChrome('todayTasks', 'tasks'))
    expect(result.current.dragProps).toEqual({ 'data-corvane-drag-region': '' })
    act(() => result.current.togglePin())
    expect(localStorage.getItem('corvane-widget-pin-todayTasks')).toBe('1')
    expect(result.current.dragProps).toEqual({})
    act(() => result.current.togglePin())
    expect(localStorage.getItem('corvane-widget-pin-todayTasks')).toBe('0')
  })

  it('writes a navigation request for its own view, or the one asked for', () => {
    const { result } = renderHook(() => useWidgetChrome('todayTasks', 'tasks'))
    act(() => result.current.openMain(new MouseEvent('click')))
    const first = JSON.parse(localStorage.getItem('corvane-nav')!)
    expect(first).toEqual({ view: 'tasks', ts: expect.any(Number) })
    act(() => result.current.openMain({ view: 'tasks', date: '2025-03-07' }))
    expect(JSON.parse(localStorage.getItem('corvane-nav')!)).toMatchObject({ view: 'tasks', date: '2025-03-07' })
  })
})
