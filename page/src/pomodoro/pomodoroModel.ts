// What the pomodoro view derives from the timer and the settings mirror.
import type { PomodoroSettings } from '../shared/settingsStore'
import type { PageMode } from './pomodoroTimer'

export type LengthSettings = Pick<
  Partial<PomodoroSettings>,
  'workDuration' | 'shortBreakDuration' | 'longBreakDuration' | 'sessionsUntilLongBreak'
>

/** The full length of a mode in seconds; 1 when the mirror has none. */
export function fullLength(settings: LengthSettings, mode: PageMode): number {
  const minutes =
    mode === 'shortBreak'
      ? settings.shortBreakDuration
      : mode === 'longBreak'
        ? settings.longBreakDuration
        : settings.workDuration
  const seconds = typeof minutes === 'number' && Number.isFinite(minutes) ? minutes * 60 : 0
  return seconds > 0 ? seconds : 1
}

export function sessionsPerLongBreak(settings: LengthSettings): number {
  const n = settings.sessionsUntilLongBreak
  return typeof n === 'number' && n > 0 ? n : 4
}

/** How many session dots are filled: all of them during the long break that they earned. */
export function filledDots(mode: PageMode, cycleCount: number, perLongBreak: number): number {
  const n = Math.max(1, perLongBreak)
  const r = ((cycleCount % n) + n) % n
  return mode === 'longBreak' && cycleCount > 0 && r === 0 ? n : r
}

/** A timer counts as started while it runs or once its time is below the mode's full length. */
export function isStarted(isRunning: boolean, timeLeft: number, full: number): boolean {
  return isRunning || timeLeft < full
}

/** 0 to 1, the part of the session still to go. */
export function progress(timeLeft: number, full: number): number {
  return Math.min(1, Math.max(0, timeLeft / full))
}

export function clampStep(value: number, min: number, max: number): number {
  return Math.max(min, Math.min(max, value))
}

/** The stepper's field: a text with no integer, or with 0, counts as the minimum. */
export function steppedFieldValue(text: string, min: number, max: number): number {
  const n = parseInt(text, 10)
  return clampStep(Number.isFinite(n) && n !== 0 ? n : min, min, max)
}
