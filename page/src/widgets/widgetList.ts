// The widget windows: their ids, texts, sizes and window labels. The frame
// and the settings read them here; ./registry adds the view each one shows.
export type WidgetId = 'todayTasks' | 'calendar' | 'pomodoro'

export interface WidgetInfo {
  id: WidgetId
  titleKey: string
  descKey: string
  defaultSize: { w: number; h: number }
  label: string
  /** The main-window view `openMain` asks for by default. */
  mainView: 'tasks' | 'calendar' | 'pomodoro'
}

export const widgetList: readonly WidgetInfo[] = [
  {
    id: 'todayTasks',
    titleKey: 'settings.widget_today_enable',
    descKey: 'settings.widget_today_enable_desc',
    defaultSize: { w: 280, h: 380 },
    label: 'widget-todayTasks',
    mainView: 'tasks',
  },
  {
    id: 'calendar',
    titleKey: 'settings.widget_calendar_enable',
    descKey: 'settings.widget_calendar_enable_desc',
    defaultSize: { w: 280, h: 380 },
    label: 'widget-calendar',
    mainView: 'calendar',
  },
  {
    id: 'pomodoro',
    titleKey: 'settings.widget_pomodoro_enable',
    descKey: 'settings.widget_pomodoro_enable_desc',
    defaultSize: { w: 240, h: 260 },
    label: 'widget-pomodoro',
    mainView: 'pomodoro',
  },
]

export function widgetInfo(id: string): WidgetInfo | undefined {
  return widgetList.find((w) => w.id === id)
}
