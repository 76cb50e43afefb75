// The dashboard's boot sequence: migration, the loads, the alarm profiles and
// the widget windows that were left visible. Runs once per dashboard mount.
import { invoke } from '../platform'
import { settingsStore } from '../shared/settingsStore'
import { bootSteps as defaultSteps, type BootSteps } from './bootSteps'
import { moduleStore } from './moduleStore'

export const WIDGET_RESTORE_ORDER = ['todayTasks', 'calendar', 'pomodoro'] as const

export async function runBootSequence(isCancelled: () => boolean, steps: BootSteps = defaultSteps): Promise<void> {
  console.info('[boot] start')
  const started = performance.now()
  try {
    console.info('[boot] migration phase')
    await steps.migrateLocalStorage?.()
    if (isCancelled()) {
      console.info('[boot] cancelled after migration')
      return
    }
    steps.registerCalendarSources?.()

    console.info('[boot] hydrate phase (5 stores + audio + modules)')
    await Promise.all([
      steps.hydrateTasks?.(),
      steps.hydrateNotes?.(),
      steps.hydrateDiary?.(),
      settingsStore.getState()._hydratePomodoroFromDaemon(),
      steps.listenAudioPlayRequests?.(),
      moduleStore.getState().refresh(),
    ])
    if (isCancelled()) return

    console.info('[boot] alarm profiles (seed + hydrate)')
    await steps.seedAlarmProfiles?.()
    await steps.hydrateAlarms?.()
    if (isCancelled()) return

    const widgets = settingsStore.getState().widgets
    try {
      for (const id of WIDGET_RESTORE_ORDER) {
        if (widgets[id]?.visible === true) await invoke('corvane_widget_set_visible', { id, visible: true })
      }
    } catch (e) {
      console.warn('[boot] widget restore failed', e)
    }
    console.info(`[boot] done in ${Math.round(performance.now() - started)}ms`)
  } catch (e) {
    console.error('[boot] failed', e)
  }
}
