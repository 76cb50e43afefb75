import { act, renderHook } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../platform', () => ({
  isCorvane: () => false,
  invoke: vi.fn(),
  getAllWindows: vi.fn(async () => []),
  getCurrentWindow: vi.fn(),
  dragRegionProps: { 'data-corvane-drag-region': '' },
}))

const { readOpacity, readStoredGeometry, storedGeometry, useWidgetChrome } = await import('./chrome')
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

describe('widget geometry across display scales', () => {
  it('stores device-independent pixels and reads them back at another scale', () => {
    const saved = JSON.stringify(storedGeometry({ width: 560, height: 760, x: 2400, y: 120 }, 2))
    expect(JSON.parse(saved)).toEqual({ width: 280, height: 380, x: 1200, y: 60, logical: true })
    expect(readStoredGeometry(saved, 1)).toEqual({ width: 280, height: 380, x: 1200, y: 60 })
    expect(readStoredGeometry(saved, 2)).toEqual({ width: 280, height: 380, x: 1200, y: 60 })
  })

  it.each([
    ['physical pixels of an older build, at scale 2', '{"width":560,"height":760,"x":-1400,"y":200}', 2, { width: 280, height: 380, x: -700, y: 100 }],
    ['physical pixels of an older build, at scale 1', '{"width":560,"height":760,"x":-1400,"y":200}', 1, { width: 560, height: 760, x: -1400, y: 200 }],
    ['a size without a place', '{"width":300,"height":200,"logical":true}', 2, { width: 300, height: 200 }],
    ['no size', '{"x":1,"y":2,"logical":true}', 1, null],
    ['not JSON', '{width', 1, null],
    ['a bare number', '42', 1, null],
    ['nothing', null, 1, null],
  ])('%s', (_name, raw, scale, expected) => {
    expect(readStoredGeometry(raw, scale)).toEqual(expected)
  })
})
