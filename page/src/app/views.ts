// The main window's view slots. Each feature plugs its view in here; a slot
// left empty shows a quiet empty view frame instead of anything broken.
//
// To plug in a view: import it and add it to `mainViews`, e.g.
//   import { TasksView } from '../tasks/TasksView'
//   export const mainViews: MainViews = { ..., tasks: TasksView }
// The property types below are what the dashboard hands each view.
import type { ComponentType } from 'react'
import type { ViewId } from './viewIds'
// The font choices of the note and diary editors, loaded with the views that
// offer them rather than with the welcome screen.
import '@fontsource/nanum-myeongjo/400.css'
import '@fontsource/nanum-myeongjo/700.css'
import '@fontsource/gowun-dodum/400.css'
import '@fontsource/gaegu/400.css'
import '@fontsource/gaegu/700.css'
import { CalendarView } from '../calendar/CalendarView'
import { NotesView } from '../notes/NotesView'
import { DiaryView } from '../diary/DiaryView'
import { PomodoroView } from '../pomodoro/PomodoroView'
import { TasksView } from '../tasks/TasksView'
import { TodayView } from '../today/TodayView'

export interface MainViews {
  /** Home view; `onNav` is the dashboard's navigate operation. */
  today?: ComponentType<{ onNav: (view: ViewId) => void }>
  /** `onNavigateToTasks` opens the tasks view on a date key. */
  calendar?: ComponentType<{ onNavigateToTasks: (date: string) => void }>
  /** `initialDate` is read only when the view is built. */
  tasks?: ComponentType<{ initialDate?: string }>
  notes?: ComponentType<{ isFocusMode: boolean; onFocusModeToggle: () => void }>
  diary?: ComponentType<Record<string, never>>
  /** Built once and then only hidden; `onOpenAlarmSettings` opens the alarm page of the settings. */
  pomodoro?: ComponentType<{ onOpenAlarmSettings: () => void }>
}

export const mainViews: MainViews = {
  today: TodayView,
  calendar: CalendarView,
  tasks: TasksView,
  notes: NotesView,
  diary: DiaryView,
  pomodoro: PomodoroView,
}
