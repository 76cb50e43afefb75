// The timer state shared by the today view, the pomodoro view and the
// pomodoro widget: each caller gets an instance of its own.
import { useCallback, useEffect, useRef, useState } from 'react'
import {
  INITIAL_TIMER_STATE,
  moduleMode,
  pageTimerDeps,
  startPomodoroTimer,
  type PageMode,
  type PomodoroTimerController,
  type TimerDeps,
  type TimerState,
} from './pomodoroTimer'

export interface PomodoroTimer extends TimerState {
  start: () => Promise<void>
  pause: () => Promise<void>
  reset: () => Promise<void>
  switchMode: (mode: PageMode) => Promise<void>
}

export function usePomodoroTimer(deps: TimerDeps = pageTimerDeps): PomodoroTimer {
  const [state, setState] = useState<TimerState>(INITIAL_TIMER_STATE)
  const controller = useRef<PomodoroTimerController | null>(null)
  useEffect(() => {
    const c = startPomodoroTimer(deps, setState)
    controller.current = c
    return () => {
      c.dispose()
      if (controller.current === c) controller.current = null
    }
  }, [deps])
  const start = useCallback(async () => controller.current?.act('start'), [])
  const pause = useCallback(async () => controller.current?.act('pause'), [])
  const reset = useCallback(async () => controller.current?.act('reset'), [])
  const switchMode = useCallback(
    async (mode: PageMode) => controller.current?.act('set_mode', { mode: moduleMode(mode) }),
    [],
  )
  return { ...state, start, pause, reset, switchMode }
}
