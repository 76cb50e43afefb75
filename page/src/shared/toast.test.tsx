import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ToastHost, toast } from './toast'

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

const shown = () => Array.from(document.querySelectorAll('.toast-msg')).map((e) => e.textContent)

describe('toasts', () => {
  it.each([
    [undefined, 5000],
    [8000, 8000],
    [0, 0],
  ])('a toast with timeout %s goes after %s ms', (timeout, ms) => {
    render(<ToastHost />)
    act(() => {
      toast.info('hello', timeout === undefined ? undefined : { timeout })
    })
    if (ms > 0) {
      act(() => vi.advanceTimersByTime(ms - 1))
      expect(shown()).toEqual(['hello'])
    }
    act(() => vi.advanceTimersByTime(1))
    expect(shown()).toEqual([])
  })

  it('shows every toast raised at once, in order, and dismisses one with ×', () => {
    render(<ToastHost />)
    act(() => {
      for (let i = 0; i < 10; i++) toast.error(`e${i}`)
    })
    expect(shown()).toEqual(['e0', 'e1', 'e2', 'e3', 'e4', 'e5', 'e6', 'e7', 'e8', 'e9'])
    fireEvent.click(screen.getAllByLabelText('dismiss')[3])
    expect(shown()).toHaveLength(9)
    expect(shown()).not.toContain('e3')
  })

  it('runs undo once and removes the toast', () => {
    render(<ToastHost />)
    const undo = vi.fn()
    act(() => {
      toast.success('deleted', { undo })
    })
    fireEvent.click(screen.getByText('실행 취소'))
    expect(undo).toHaveBeenCalledTimes(1)
    expect(shown()).toEqual([])
  })

  it('drops a toast raised while no host is mounted, then and later', () => {
    const id = toast.info('lost')
    expect(typeof id).toBe('string')
    render(<ToastHost />)
    expect(shown()).toEqual([])
  })
})
