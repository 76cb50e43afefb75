// The page's view of the pomodoro module's timer. The module is the only
// source of truth: the page reads it every 2 s and counts down locally in
// between, so the shown seconds never wait for a reply. A hidden page (a
// hidden widget, the main window in the tray) neither polls nor counts: it
// reads the module again the moment it is shown.
import { listen } from '../platform'
import { rpc } from '../shared/rpc'
import { everyWhileShown } from '../shared/whileShown'

export type PageMode = 'work' | 'shortBreak' | 'longBreak'

export interface TimerState {
  mode: PageMode
  timeLeft: number
  isRunning: boolean
  cycleCount: number
}

/** The module's state reply. */
export interface ModuleState {
  mode: string
  timeLeft: number
  isRunning: boolean
  cycleCount: number
}

export const POLL_MS = 2000
export const COUNTDOWN_MS = 250
export const RESYNC_AFTER_COMPLETION_MS = 350
export const SESSION_COMPLETED_EVENT = 'corvane:pomodoro:session_completed'

export const INITIAL_TIMER_STATE: TimerState = { mode: 'work', timeLeft: 0, isRunning: false, cycleCount: 0 }

export function pageMode(mode: unknown): PageMode {
  if (mode === 'short_break') return 'shortBreak'
  if (mode === 'long_break') return 'longBreak'
  return 'work'
}

export function moduleMode(mode: PageMode | string): string {
  if (mode === 'shortBreak') return 'short_break'
  if (mode === 'longBreak') return 'long_break'
  return 'work'
}

/** "25:00", "04:59", "100:00". */
export function formatTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  const two = (n: number) => (n < 10 ? `0${n}` : String(n))
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`
}

export interface TimerDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>
  listen: (event: string, handler: () => void) => Promise<() => void>
  now: () => number
}

export const pageTimerDeps: TimerDeps = {
  rpc: (method, params) => rpc(method, params),
  listen: (event, handler) => listen(event, () => handler()),
  now: () => Date.now(),
}

export type TimerAction = 'start' | 'pause' | 'reset' | 'set_mode'

export interface PomodoroTimerController {
  state: () => TimerState
  act: (action: TimerAction, params?: Record<string, unknown>) => Promise<void>
  dispose: () => void
}

function asNumber(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback
}

/**
 * Starts polling, the local countdown and the completion listener; `onChange`
 * receives every new state. `dispose` stops all of them.
 */
export function startPomodoroTimer(deps: TimerDeps, onChange: (s: TimerState) => void): PomodoroTimerController {
  let state = INITIAL_TIMER_STATE
  let anchor = { timeLeftAtSync: 0, syncedAt: 0, isRunning: false }
  let disposed = false
  let resync: ReturnType<typeof setTimeout> | null = null
  let stopCountdown: (() => void) | null = null
  let unlisten: (() => void) | null = null

  const set = (next: TimerState) => {
    if (disposed) return
    if (
      next.mode === state.mode &&
      next.timeLeft === state.timeLeft &&
      next.isRunning === state.isRunning &&
      next.cycleCount === state.cycleCount
    )
      return
    state = next
    onChange(state)
  }

  const sync = (reply: unknown) => {
    if (disposed || !reply || typeof reply !== 'object') return
    const s = reply as Partial<ModuleState>
    const timeLeft = asNumber(s.timeLeft, 0)
    const isRunning = s.isRunning === true
    anchor = { timeLeftAtSync: timeLeft, syncedAt: deps.now(), isRunning }
    followAnchor()
    set({ mode: pageMode(s.mode), timeLeft, isRunning, cycleCount: asNumber(s.cycleCount, 0) })
  }

  const poll = () => {
    deps.rpc('corvane.pomodoro.get_state').then(sync, () => {})
  }

  const countdown = () => {
    if (!anchor.isRunning) return
    const shown = Math.max(0, anchor.timeLeftAtSync - Math.floor((deps.now() - anchor.syncedAt) / 1000))
    set({ ...state, timeLeft: shown })
  }

  // A step that finds the timer stopped does nothing, so the step is only
  // scheduled while the anchor says running: a stopped timer wakes a shown
  // page for the polls alone.
  const followAnchor = () => {
    if (anchor.isRunning && !disposed) {
      stopCountdown ??= everyWhileShown(countdown, COUNTDOWN_MS)
    } else if (stopCountdown !== null) {
      stopCountdown()
      stopCountdown = null
    }
  }

  const onCompleted = () => {
    if (disposed) return
    if (resync !== null) clearTimeout(resync)
    anchor = { timeLeftAtSync: 0, syncedAt: deps.now(), isRunning: false }
    followAnchor()
    set({ ...state, timeLeft: 0 })
    resync = setTimeout(() => {
      resync = null
      poll()
    }, RESYNC_AFTER_COMPLETION_MS)
  }

  poll()
  const stopPolling = everyWhileShown(poll, POLL_MS)
  deps.listen(SESSION_COMPLETED_EVENT, onCompleted).then(
    (off) => {
      if (disposed) off()
      else unlisten = off
    },
    (err) => console.warn('[pomodoro] completion listener failed', err),
  )

  return {
    state: () => state,
    act: async (action, params = {}) => {
      try {
        sync(await deps.rpc(`corvane.pomodoro.${action}`, params))
      } catch (err) {
        console.error(`[pomodoro] ${action} failed`, err)
      }
    },
    dispose: () => {
      disposed = true
      stopPolling()
      followAnchor()
      if (resync !== null) clearTimeout(resync)
      resync = null
      unlisten?.()
      unlisten = null
    },
  }
}
