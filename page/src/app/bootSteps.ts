// The boot steps and hosted jobs of the dashboard that other parts of the page
// provide. Each slot is optional: a step that is not plugged in is skipped,
// so the boot sequence runs with whatever exists.
//
// To plug in: import your function and set it below, e.g.
//   import { taskStore } from '../tasks/taskStore'
//   hydrateTasks: () => taskStore.getState()._hydrate(),
// Loaders report their own failures (toast, console) and must not reject.
import type { TFunction } from 'i18next'
import { registerTaskSources } from '../calendar/calendarSources'
import { noteStore } from '../notes/noteStore'
import { diaryStore } from '../diary/diaryStore'
import { alarmStore, seedAlarmProfiles } from '../alarm/alarmStore'
import { listenAudioPlayRequests, playSchedulerProfileForReminders } from '../alarm/playRequests'
import { onPomodoroSessionCompleted } from '../pomodoro/sessionCompleted'
import { migrateLocalStorage } from '../migration/migrateLocalStorage'
import { createScheduleRecord, runScheduleCheck } from '../tasks/pageReminders'
import { taskStore } from '../tasks/taskStore'

export interface BootSteps {
  /** One-time import of older page data into the modules; runs first. */
  migrateLocalStorage?: () => Promise<void>
  /** Registers the calendar's entry sources (synchronous). */
  registerCalendarSources?: () => void
  /** Loaded together with the pomodoro settings mirror and the module list. */
  hydrateTasks?: () => Promise<void>
  hydrateNotes?: () => Promise<void>
  hydrateDiary?: () => Promise<void>
  listenAudioPlayRequests?: () => Promise<void>
  /** After the loads: seeding, then reading, of the alarm profiles. */
  seedAlarmProfiles?: () => Promise<void>
  hydrateAlarms?: () => Promise<void>
}

export interface HostedJobs {
  /**
   * A fresh record of reminders already fired. The dashboard makes one per
   * mount and keeps it when the checker restarts after a language change, so
   * a reminder never fires twice within its minute.
   */
  createScheduleRecord?: () => unknown
  /** One check of the schedule reminders; must never throw. */
  runScheduleCheck?: (record: unknown, t: TFunction) => void | Promise<void>
  /** Handles "corvane:pomodoro:session_completed"; must never throw. */
  onPomodoroSessionCompleted?: (payload: unknown, t: TFunction) => void | Promise<void>
}

export const bootSteps: BootSteps = {
  migrateLocalStorage,
  registerCalendarSources: registerTaskSources,
  hydrateTasks: () => taskStore.getState()._hydrate(),
  hydrateNotes: () => noteStore.getState()._hydrate(),
  hydrateDiary: () => diaryStore.getState()._hydrate(),
  listenAudioPlayRequests,
  seedAlarmProfiles: () => seedAlarmProfiles(),
  hydrateAlarms: async () => {
    playSchedulerProfileForReminders()
    await alarmStore.getState()._hydrate()
  },
}

export const hostedJobs: HostedJobs = {
  createScheduleRecord,
  runScheduleCheck: (record, t) => runScheduleCheck(record, (key) => t(key)),
  onPomodoroSessionCompleted,
}
