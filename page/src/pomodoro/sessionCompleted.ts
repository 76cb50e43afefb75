// The main window's answer to a finished session: the pomodoro alarm, then
// a desktop notification when the settings allow one.
import type { TFunction } from 'i18next'
import { playAlarm, type AlarmSound } from '../alarm/playAlarm'
import { alarmStore } from '../alarm/alarmStore'
import { profileSound } from '../alarm/playRequests'
import { sendNotification } from '../platform'
import { useSettingsStore } from '../shared/settingsStore'

export interface CompletionDeps {
  play: (sound: AlarmSound) => unknown
  profile: () => { soundId?: string; volume?: number; customDataUrl?: string; customStartOffset?: number }
  notifications: () => { enabled?: boolean; pomodoro?: boolean }
  notify: (n: { title: string; body: string }) => void
}

export const pageCompletionDeps: CompletionDeps = {
  play: (sound) => playAlarm(sound),
  profile: () => alarmStore.getState().profiles.pomodoro,
  notifications: () => useSettingsStore.getState().notifications,
  notify: (n) => sendNotification(n),
}

export function completedMode(payload: unknown): string {
  if (payload && typeof payload === 'object' && 'mode' in payload) {
    const mode = (payload as { mode?: unknown }).mode
    if (typeof mode === 'string') return mode
  }
  return 'work'
}

export function onPomodoroSessionCompleted(payload: unknown, t: TFunction, deps: CompletionDeps = pageCompletionDeps): void {
  const isWork = completedMode(payload) === 'work'
  try {
    void deps.play(profileSound(deps.profile() ?? {}))
  } catch (err) {
    console.warn('Alarm playback failed:', err)
  }
  const n = deps.notifications()
  if (!(n.enabled === true && n.pomodoro === true)) return
  try {
    deps.notify(
      isWork
        ? { title: '🍅 ' + t('pomodoro.notif_work_done_title'), body: t('pomodoro.notif_work_done_body') }
        : { title: '☕ ' + t('pomodoro.notif_break_done_title'), body: t('pomodoro.notif_break_done_body') },
    )
  } catch (err) {
    console.warn('Notification send failed:', err)
  }
}
