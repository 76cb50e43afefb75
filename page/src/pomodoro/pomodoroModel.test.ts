import { describe, expect, it } from 'vitest'
import { filledDots, fullLength, isStarted, steppedFieldValue } from './pomodoroModel'

describe('pomodoro view model', () => {
  it('fills the dots up to the long break that they earn', () => {
    const cases: [Parameters<typeof filledDots>, number][] = [
      [['work', 3, 4], 3],
      [['longBreak', 4, 4], 4],
      [['work', 4, 4], 0],
      [['longBreak', 0, 4], 0],
      [['shortBreak', 9, 4], 1],
      [['longBreak', 6, 3], 3],
    ]
    for (const [args, want] of cases) expect(filledDots(...args), JSON.stringify(args)).toBe(want)
  })

  it('locks the other modes once the session has begun', () => {
    const full = fullLength({ workDuration: 25 }, 'work')
    expect(isStarted(false, 1500, full)).toBe(false)
    expect(isStarted(false, 1499, full)).toBe(true)
    expect(isStarted(true, 1500, full)).toBe(true)
    expect(isStarted(false, 0, fullLength({}, 'longBreak'))).toBe(true)
  })

  it('reads the stepper field with the minimum for no number and for 0', () => {
    expect(['0', '', 'abc', '75', '12', '-3'].map((t) => steppedFieldValue(t, 1, 60))).toEqual([1, 1, 1, 60, 12, 1])
    expect(steppedFieldValue('1', 2, 10)).toBe(2)
  })
})
