export const VIEW_IDS = ['today', 'calendar', 'tasks', 'notes', 'diary', 'pomodoro', 'settings'] as const
export type ViewId = (typeof VIEW_IDS)[number]

export function isViewId(v: unknown): v is ViewId {
  return typeof v === 'string' && (VIEW_IDS as readonly string[]).includes(v)
}

export type TabId = 'calendar' | 'tasks' | 'notes' | 'diary' | 'pomodoro'

export interface TabModule {
  tab: TabId
  moduleId: string
  icon: string
  labelKey: string
  emoji: string
}

/** The module tabs of the sidebar and the module each needs, in table order. */
export const tabModules: readonly TabModule[] = [
  { tab: 'calendar', moduleId: 'corvane.calendar', icon: 'calendar', labelKey: 'common.calendar', emoji: '📅' },
  { tab: 'tasks', moduleId: 'corvane.todo', icon: 'todo', labelKey: 'common.tasks', emoji: '✓' },
  { tab: 'notes', moduleId: 'corvane.notes', icon: 'note', labelKey: 'common.notes', emoji: '📝' },
  { tab: 'diary', moduleId: 'corvane.diary', icon: 'book', labelKey: 'common.diary', emoji: '📔' },
  { tab: 'pomodoro', moduleId: 'corvane.pomodoro', icon: 'timer', labelKey: 'common.pomodoro', emoji: '🍅' },
]

export const tabEmoji: Record<string, string> = Object.fromEntries(tabModules.map((m) => [m.tab, m.emoji]))

export const tabModuleIds: readonly string[] = tabModules.map((m) => m.moduleId)

export function moduleOfView(view: string): string | undefined {
  return tabModules.find((m) => m.tab === view)?.moduleId
}

const MODULE_EMOJI: Record<string, string> = {
  'corvane.core.scheduler': '⏱️',
  'corvane.core.audio': '🔊',
  'corvane.notes': '📝',
  'corvane.todo': '✓',
  'corvane.diary': '📔',
  'corvane.calendar': '📅',
  'corvane.pomodoro': '🍅',
}

export function moduleEmoji(id: string): string {
  return MODULE_EMOJI[id] ?? '🔌'
}
