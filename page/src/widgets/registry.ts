// The widget windows and the view each shows. The views live in
// ./views/ and plug in here; a widget whose view is not there yet shows its
// frame with an empty panel.
//
// To plug in a view: import it and set `view` of its entry, e.g.
//   import { TodayTasksWidget } from './views/TodayTasksWidget'
//   { id: 'todayTasks', view: TodayTasksWidget, ... }
import type { ComponentType } from 'react'
import { CalendarWidget } from './views/CalendarWidget'
import { PomodoroWidget } from './views/PomodoroWidget'
import { TodayTasksWidget } from './views/TodayTasksWidget'

export type WidgetId = 'todayTasks' | 'calendar' | 'pomodoro'

export interface WidgetEntry {
  id: WidgetId
  /** Rendered inside the widget window; it draws the frame with WidgetFrame / useWidgetChrome. */
  view?: ComponentType
  titleKey: string
  descKey: string
  defaultSize: { w: number; h: number }
  label: string
  /** The main-window view `openMain` asks for by default. */
  mainView: 'tasks' | 'calendar' | 'pomodoro'
}

export const widgetRegistry: readonly WidgetEntry[] = [
  {
    id: 'todayTasks',
    view: TodayTasksWidget,
    titleKey: 'settings.widget_today_enable',
    descKey: 'settings.widget_today_enable_desc',
    defaultSize: { w: 280, h: 380 },
    label: 'widget-todayTasks',
    mainView: 'tasks',
  },
  {
    id: 'calendar',
    view: CalendarWidget,
    titleKey: 'settings.widget_calendar_enable',
    descKey: 'settings.widget_calendar_enable_desc',
    defaultSize: { w: 280, h: 380 },
    label: 'widget-calendar',
    mainView: 'calendar',
  },
  {
    id: 'pomodoro',
    view: PomodoroWidget,
    titleKey: 'settings.widget_pomodoro_enable',
    descKey: 'settings.widget_pomodoro_enable_desc',
    defaultSize: { w: 240, h: 260 },
    label: 'widget-pomodoro',
    mainView: 'pomodoro',
  },
]

export function widgetEntry(id: string): WidgetEntry | undefined {
  return widgetRegistry.find((w) => w.id === id)
}
