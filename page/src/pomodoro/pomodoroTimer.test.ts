import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { formatTime, startPomodoroTimer, type TimerDeps, type TimerState } from './pomodoroTimer'

/** A module double answering get_state from `module`, and the completion event. */
function setup(initial: Record<string, unknown>) {
  let module: Record<string, unknown> = { ...initial }
  let fail = false
  const calls: string[] = []
  let fireCompleted: (() => void) | null = null
  const deps: TimerDeps = {
    rpc: async (method) => {
      calls.push(method)
      if (fail) throw 'rpc[-32094] target inactive'
      if (method === 'corvane.pomodoro.pause') module = { ...module, isRunning: false }
      return { ...module }
    },
    listen: async (_event, handler) => {
      fireCompleted = handler
      return () => {
        fireCompleted = null
      }
    },
    now: () => Date.now(),
  }
  const seen: TimerState[] = []
  const timer = startPomodoroTimer(deps, (s) => seen.push(s))
  return {
    timer,
    calls,
    shown: () => timer.state(),
    setModule: (m: Record<string, unknown>) => (module = { ...module, ...m }),
    setFail: (f: boolean) => (fail = f),
    completed: () => fireCompleted?.(),
    listening: () => fireCompleted !== null,
  }
}

const settle = () => vi.advanceTimersByTimeAsync(0)

/** The page hidden (a hidden window) or shown, as the engine tells it. */
function setPageHidden(hidden: boolean) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') })
  document.dispatchEvent(new Event('visibilitychange'))
}

describe('pomodoro timer state', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2025-03-07T10:00:00Z'))
  })
  afterEach(() => vi.useRealTimers())

  it('shows the start state, then counts down between polls and re-anchors on each poll', async () => {
    const h = setup({ mode: 'work', timeLeft: 1500, isRunning: true, cycleCount: 0 })
    expect(h.shown()).toEqual({ mode: 'work', timeLeft: 0, isRunning: false, cycleCount: 0 })
    await settle()
    expect(formatTime(h.shown().timeLeft)).toBe('25:00')
    await vi.advanceTimersByTimeAsync(1100)
    expect(formatTime(h.shown().timeLeft)).toBe('24:59')
    expect(h.calls).toEqual(['corvane.pomodoro.get_state'])
    h.setModule({ timeLeft: 1400 })
    await vi.advanceTimersByTimeAsync(900)
    expect(h.calls).toHaveLength(2)
    expect(h.shown().timeLeft).toBe(1400)
    h.timer.dispose()
  })

  it('keeps counting to 00:00 when polls fail, and stops there', async () => {
    const h = setup({ mode: 'short_break', timeLeft: 3, isRunning: true, cycleCount: 2 })
    await settle()
    h.setFail(true)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(h.shown()).toEqual({ mode: 'shortBreak', timeLeft: 0, isRunning: true, cycleCount: 2 })
    h.timer.dispose()
  })

  it('stops at 00:00 on a completed session and reads the module once, 350 ms after the last event', async () => {
    const h = setup({ mode: 'work', timeLeft: 1, isRunning: true, cycleCount: 3 })
    await settle()
    await vi.advanceTimersByTimeAsync(1500)
    h.calls.length = 0
    h.setModule({ mode: 'long_break', timeLeft: 900, cycleCount: 4 })
    h.completed()
    expect(h.shown().timeLeft).toBe(0)
    await vi.advanceTimersByTimeAsync(100)
    h.completed()
    await vi.advanceTimersByTimeAsync(349)
    expect(h.calls).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(h.calls).toEqual(['corvane.pomodoro.get_state'])
    await settle()
    expect(h.shown()).toEqual({ mode: 'longBreak', timeLeft: 900, isRunning: true, cycleCount: 4 })
    h.timer.dispose()
  })

  it('shows a pause made in another window at the next poll', async () => {
    const h = setup({ mode: 'work', timeLeft: 600, isRunning: true, cycleCount: 0 })
    await settle()
    h.setModule({ isRunning: false, timeLeft: 598 })
    await vi.advanceTimersByTimeAsync(2000)
    expect(h.shown()).toEqual({ mode: 'work', timeLeft: 598, isRunning: false, cycleCount: 0 })
    await vi.advanceTimersByTimeAsync(1500)
    expect(h.shown().timeLeft).toBe(598)
    h.timer.dispose()
  })

  it('applies an action reply at once and logs a failed action without changing what shows', async () => {
    const h = setup({ mode: 'work', timeLeft: 600, isRunning: true, cycleCount: 0 })
    await settle()
    await h.timer.act('pause')
    expect(h.shown().isRunning).toBe(false)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    h.setFail(true)
    await h.timer.act('start')
    expect(h.shown().isRunning).toBe(false)
    expect(error).toHaveBeenCalledWith('[pomodoro] start failed', 'rpc[-32094] target inactive')
    h.timer.dispose()
  })

  it('schedules the 250 ms step only while the timer runs', async () => {
    const h = setup({ mode: 'work', timeLeft: 600, isRunning: false, cycleCount: 0 })
    await settle()
    // The poll alone: a stopped timer's step would find nothing to do.
    expect(vi.getTimerCount()).toBe(1)
    h.setModule({ isRunning: true })
    await vi.advanceTimersByTimeAsync(2000)
    expect(vi.getTimerCount()).toBe(2)
    await vi.advanceTimersByTimeAsync(1000)
    expect(h.shown()).toEqual({ mode: 'work', timeLeft: 599, isRunning: true, cycleCount: 0 })
    await h.timer.act('pause')
    expect(vi.getTimerCount()).toBe(1)
    h.setModule({ isRunning: true, timeLeft: 599 })
    await h.timer.act('start')
    expect(vi.getTimerCount()).toBe(2)
    h.completed()
    expect(vi.getTimerCount()).toBe(2) // the poll and the resynchronisation
    h.timer.dispose()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('neither polls nor counts while the page is hidden, and reads the module the moment it is shown', async () => {
    const h = setup({ mode: 'work', timeLeft: 600, isRunning: true, cycleCount: 0 })
    await settle()
    await vi.advanceTimersByTimeAsync(1000)
    setPageHidden(true)
    try {
      expect(vi.getTimerCount()).toBe(0)
      await vi.advanceTimersByTimeAsync(60_000)
      expect(h.calls).toHaveLength(1)
      expect(h.shown().timeLeft).toBe(599)
      h.setModule({ timeLeft: 539 })
      setPageHidden(false)
      await settle()
      expect(h.calls).toHaveLength(2)
      expect(h.shown().timeLeft).toBe(539)
      await vi.advanceTimersByTimeAsync(1000)
      expect(h.shown().timeLeft).toBe(538)
      await vi.advanceTimersByTimeAsync(1000)
      expect(h.calls).toHaveLength(3)
      // Hidden for less than a poll's period: the next poll keeps its time.
      await vi.advanceTimersByTimeAsync(500)
      setPageHidden(true)
      await vi.advanceTimersByTimeAsync(1000)
      setPageHidden(false)
      await vi.advanceTimersByTimeAsync(400)
      expect(h.calls).toHaveLength(3)
      await vi.advanceTimersByTimeAsync(100)
      expect(h.calls).toHaveLength(4)
    } finally {
      setPageHidden(false)
      h.timer.dispose()
    }
    expect(vi.getTimerCount()).toBe(0)
  })

  it('stops polling and listening when disposed', async () => {
    const h = setup({ mode: 'nap', timeLeft: 5, isRunning: false, cycleCount: 0 })
    await settle()
    expect(h.shown().mode).toBe('work')
    expect(h.listening()).toBe(true)
    h.timer.dispose()
    const before = h.calls.length
    await vi.advanceTimersByTimeAsync(10_000)
    expect(h.calls).toHaveLength(before)
    expect(h.listening()).toBe(false)
  })

  it('writes minutes and seconds with two digits at least', () => {
    expect([1500, 299, 0, 6000, -3].map(formatTime)).toEqual(['25:00', '04:59', '00:00', '100:00', '00:00'])
  })
})
