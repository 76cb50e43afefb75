import type { TFunction } from 'i18next'
import { describe, expect, it, vi } from 'vitest'
import { onPomodoroSessionCompleted, type CompletionDeps } from './sessionCompleted'

const t = ((key: string) => `<${key}>`) as unknown as TFunction

function deps(notifications: { enabled?: boolean; pomodoro?: boolean }, profile = {}) {
  const played: unknown[] = []
  const sent: unknown[] = []
  const d: CompletionDeps = {
    play: (s) => played.push(s),
    profile: () => profile,
    notifications: () => notifications,
    notify: (n) => sent.push(n),
  }
  return { d, played, sent }
}

describe('session completion', () => {
  it('plays the pomodoro profile and notifies by the mode that ended', () => {
    const cases: [unknown, string][] = [
      [{ mode: 'work' }, '🍅 <pomodoro.notif_work_done_title>'],
      [null, '🍅 <pomodoro.notif_work_done_title>'],
      [{}, '🍅 <pomodoro.notif_work_done_title>'],
      [{ mode: 'short_break' }, '☕ <pomodoro.notif_break_done_title>'],
      [{ mode: 'long_break' }, '☕ <pomodoro.notif_break_done_title>'],
    ]
    for (const [payload, title] of cases) {
      const h = deps({ enabled: true, pomodoro: true }, { soundId: 'bell', volume: 0.3 })
      onPomodoroSessionCompleted(payload, t, h.d)
      expect(h.played).toEqual([{ soundId: 'bell', volume: 0.3, customDataUrl: undefined, customStartOffset: undefined }])
      expect((h.sent[0] as { title: string }).title).toBe(title)
    }
  })

  it('plays without notifying when either switch is off', () => {
    for (const n of [{ enabled: true, pomodoro: false }, { enabled: false, pomodoro: true }]) {
      const h = deps(n, { soundId: '' })
      onPomodoroSessionCompleted({ mode: 'work' }, t, h.d)
      expect(h.played).toEqual([{ soundId: 'classic', volume: 0.5, customDataUrl: undefined, customStartOffset: undefined }])
      expect(h.sent).toEqual([])
    }
  })

  it('survives a notification that cannot be sent', () => {
    const h = deps({ enabled: true, pomodoro: true })
    h.d.notify = () => {
      throw new Error('no service')
    }
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(() => onPomodoroSessionCompleted({ mode: 'work' }, t, h.d)).not.toThrow()
    expect(warn).toHaveBeenCalledWith('Notification send failed:', expect.any(Error))
    expect(h.played).toHaveLength(1)
  })
})
