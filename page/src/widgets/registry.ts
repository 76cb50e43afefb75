// The view each widget window shows. The views live in ./views/ and plug in
// here; a widget whose view is not there yet shows its frame with an empty
// panel. What the widgets are (ids, texts, sizes) is in ./widgetList, which
// the views' frame reads, so this file only names views.
//
// To plug in a view: import it and set it under its widget's id, e.g.
//   import { TodayTasksWidget } from './views/TodayTasksWidget'
//   const views = { todayTasks: TodayTasksWidget, ... }
import type { ComponentType } from 'react'
import { CalendarWidget } from './views/CalendarWidget'
import { PomodoroWidget } from './views/PomodoroWidget'
import { TodayTasksWidget } from './views/TodayTasksWidget'
import { widgetList, type WidgetId, type WidgetInfo } from './widgetList'

export type { WidgetId } from './widgetList'

export interface WidgetEntry extends WidgetInfo {
  /** Rendered inside the widget window; it draws the frame with WidgetFrame / useWidgetChrome. */
  view?: ComponentType
}

const views: Partial<Record<WidgetId, ComponentType>> = {
  todayTasks: TodayTasksWidget,
  calendar: CalendarWidget,
  pomodoro: PomodoroWidget,
}

export const widgetRegistry: readonly WidgetEntry[] = widgetList.map((w) => ({ ...w, view: views[w.id] }))

export function widgetEntry(id: string): WidgetEntry | undefined {
  return widgetRegistry.find((w) => w.id === id)
}
