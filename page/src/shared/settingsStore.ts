// The page's own settings, one record under "corvane-settings" in the page
// storage that every window shares. The main window is the only writer; the
// widget windows read the record at start and follow it through storage events.
import { create, type StateCreator } from 'zustand'
import { createJSONStorage, persist } from 'zustand/middleware'
import { hexToAccent } from './colour'
import { errorText } from './errorText'
import { rpc } from './rpc'
import { toast } from './toast'

export const SETTINGS_KEY = 'corvane-settings'

export type ThemeMode = 'light' | 'dark' | 'grey' | 'system'
export type FontSize = 'small' | 'medium' | 'large'
export type AnimationSpeed = 'slow' | 'normal' | 'fast'
export type Language = 'en' | 'ko'

export interface ThemeSettings {
  mode: ThemeMode
  accentColor: string
  accentHue: number
  accentChroma: number
  baseHue: number
  baseTint: number
  fontSize: FontSize
  animationSpeed: AnimationSpeed
  blueLightFilter: boolean
  [extra: string]: unknown
}

export interface PomodoroSettings {
  workDuration: number
  shortBreakDuration: number
  longBreakDuration: number
  alarmSound: string
  autoStartBreak: boolean
  sessionsUntilLongBreak: number
  alarmVolume: number
  customAlarmDataUrl?: string | null
  customAlarmName?: string | null
  customAlarmStartOffset?: number | null
  [extra: string]: unknown
}

export interface TodoListSettings {
  prefix: 'none' | 'number' | 'bullet'
  [extra: string]: unknown
}

export interface CalendarSettings {
  weekStart: number
  hiddenSourceIds: string[]
  hideCompleted: boolean
  maxPerCell: number
  [extra: string]: unknown
}

export interface NotificationSettings {
  enabled: boolean
  pomodoro: boolean
  schedule: boolean
  scheduleSound: boolean
  scheduleSoundId: string
  [extra: string]: unknown
}

export interface WindowSettings {
  width: number
  height: number
  x?: number
  y?: number
  confirmClose: boolean
  [extra: string]: unknown
}

export interface WidgetSetting {
  visible: boolean
  [extra: string]: unknown
}

export type WidgetSettings = Record<string, WidgetSetting>

export interface SettingsRecord {
  theme: ThemeSettings
  language: Language
  pomodoro: PomodoroSettings
  sidebarOrder: string[]
  hiddenTabs: string[]
  isFirstTimeSetupComplete: boolean
  todoList: TodoListSettings
  calendar: CalendarSettings
  notifications: NotificationSettings
  window: WindowSettings
  widgets: WidgetSettings
}

export interface SettingsActions {
  setThemeMode: (mode: ThemeMode) => void
  setAccentHue: (hue: number) => void
  setAccentChroma: (chroma: number) => void
  setAccentPreset: (hue: number, chroma: number) => void
  setBaseTint: (tint: number) => void
  setBaseTone: (hue: number, tint: number) => void
  setFontSize: (size: FontSize) => void
  setBlueLightFilter: (on: boolean) => void
  setAnimationSpeed: (speed: AnimationSpeed) => void
  setLanguage: (language: Language) => void
  setPomodoroSettings: (patch: Partial<PomodoroSettings>) => Promise<void>
  _hydratePomodoroFromDaemon: () => Promise<void>
  setSidebarOrder: (order: string[]) => void
  resetSidebarOrder: () => void
  toggleTabHidden: (viewId: string) => void
  completeFirstTimeSetup: () => void
  setWindowSettings: (patch: Partial<WindowSettings>) => void
  setWidgetVisible: (widgetId: string, visible: boolean) => void
  setTodoListSettings: (patch: Partial<TodoListSettings>) => void
  setCalendarSettings: (patch: Partial<CalendarSettings>) => void
  toggleCalendarSource: (sourceId: string, visible: boolean) => void
  setNotificationSettings: (patch: Partial<NotificationSettings>) => void
}

export type SettingsState = SettingsRecord & SettingsActions

export const DEFAULT_SIDEBAR_ORDER: readonly string[] = ['calendar', 'tasks', 'notes', 'diary', 'pomodoro']

export function defaultSettings(): SettingsRecord {
  return {
    theme: {
      mode: 'dark',
      accentColor: '#a98a4e',
      accentHue: 55,
      accentChroma: 0.09,
      baseHue: 75,
      baseTint: 1,
      fontSize: 'medium',
      animationSpeed: 'normal',
      blueLightFilter: false,
    },
    language: 'en',
    pomodoro: {
      workDuration: 25,
      shortBreakDuration: 5,
      longBreakDuration: 15,
      alarmSound: 'classic',
      autoStartBreak: true,
      sessionsUntilLongBreak: 4,
      alarmVolume: 0.5,
    },
    sidebarOrder: [...DEFAULT_SIDEBAR_ORDER],
    hiddenTabs: [],
    isFirstTimeSetupComplete: false,
    todoList: { prefix: 'none' },
    calendar: { weekStart: 0, hiddenSourceIds: [], hideCompleted: false, maxPerCell: 3 },
    notifications: {
      enabled: true,
      pomodoro: true,
      schedule: true,
      scheduleSound: true,
      scheduleSoundId: 'classic',
    },
    window: { width: 1000, height: 700, confirmClose: true },
    widgets: {
      todayTasks: { visible: false },
      calendar: { visible: false },
      pomodoro: { visible: false },
    },
  }
}

// ---- reading rules ------------------------------------------------------------

type Obj = Record<string, unknown>

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v)
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string')

const EARLIER_WINDOW_KEYS = ['closeBehavior', 'minimizeToTray', 'runInBackground']

/** Lays one level of `stored` over `current`; non-object stored values are ignored. */
function layOver<T extends Obj>(current: T, stored: unknown): T {
  return isObj(stored) ? ({ ...current, ...stored } as T) : current
}

function oneOf<T>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback
}

function numberIn(value: unknown, min: number, max: number, fallback: number): number {
  return isNum(value) && value >= min && value <= max ? value : fallback
}

function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback
}

// A value read back from storage or a restored backup that the page cannot
// use falls back to its default, so one bad value cannot leave the window
// unreadable or break every start. Unknown extra keys are carried along.
function sanitizeTheme(t: Obj, d: ThemeSettings): ThemeSettings {
  return {
    ...t,
    mode: oneOf(t.mode, ['light', 'dark', 'grey', 'system'] as const, d.mode),
    accentColor: typeof t.accentColor === 'string' ? t.accentColor : d.accentColor,
    accentHue: numberIn(t.accentHue, 0, 360, d.accentHue),
    accentChroma: numberIn(t.accentChroma, 0, 0.4, d.accentChroma),
    baseHue: numberIn(t.baseHue, 0, 360, d.baseHue),
    baseTint: numberIn(t.baseTint, 0, 3, d.baseTint),
    fontSize: oneOf(t.fontSize, ['small', 'medium', 'large'] as const, d.fontSize),
    animationSpeed: oneOf(t.animationSpeed, ['slow', 'normal', 'fast'] as const, d.animationSpeed),
    blueLightFilter: bool(t.blueLightFilter, d.blueLightFilter),
  }
}

function sanitizeRecord(r: SettingsRecord): SettingsRecord {
  const d = defaultSettings()
  const widgets: WidgetSettings = {}
  for (const [id, w] of Object.entries(isObj(r.widgets) ? r.widgets : {})) {
    widgets[id] = isObj(w) ? { ...w, visible: bool(w.visible, false) } : { visible: false }
  }
  const win = isObj(r.window) ? (r.window as Obj) : {}
  const cleanWindow: WindowSettings = {
    ...win,
    width: isNum(win.width) ? win.width : d.window.width,
    height: isNum(win.height) ? win.height : d.window.height,
    confirmClose: bool(win.confirmClose, d.window.confirmClose),
  }
  if (!isNum(win.x)) delete cleanWindow.x
  if (!isNum(win.y)) delete cleanWindow.y
  const cal = isObj(r.calendar) ? (r.calendar as Obj) : {}
  const notif = isObj(r.notifications) ? (r.notifications as Obj) : {}
  const todo = isObj(r.todoList) ? (r.todoList as Obj) : {}
  return {
    ...r,
    theme: sanitizeTheme(isObj(r.theme) ? r.theme : {}, d.theme),
    language: oneOf(r.language, ['en', 'ko'] as const, d.language),
    pomodoro: isObj(r.pomodoro) ? (r.pomodoro as PomodoroSettings) : d.pomodoro,
    sidebarOrder: isTextList(r.sidebarOrder) ? r.sidebarOrder : d.sidebarOrder,
    hiddenTabs: isTextList(r.hiddenTabs) ? r.hiddenTabs : d.hiddenTabs,
    isFirstTimeSetupComplete: bool(r.isFirstTimeSetupComplete, d.isFirstTimeSetupComplete),
    todoList: { ...todo, prefix: oneOf(todo.prefix, ['none', 'number', 'bullet'] as const, d.todoList.prefix) },
    calendar: {
      ...cal,
      weekStart: oneOf(cal.weekStart, [0, 1], d.calendar.weekStart),
      hiddenSourceIds: isTextList(cal.hiddenSourceIds) ? cal.hiddenSourceIds : d.calendar.hiddenSourceIds,
      hideCompleted: bool(cal.hideCompleted, d.calendar.hideCompleted),
      maxPerCell: oneOf(cal.maxPerCell, [0, 3, 5], d.calendar.maxPerCell),
    },
    notifications: {
      ...notif,
      enabled: bool(notif.enabled, d.notifications.enabled),
      pomodoro: bool(notif.pomodoro, d.notifications.pomodoro),
      schedule: bool(notif.schedule, d.notifications.schedule),
      scheduleSound: bool(notif.scheduleSound, d.notifications.scheduleSound),
      scheduleSoundId: typeof notif.scheduleSoundId === 'string' ? notif.scheduleSoundId : d.notifications.scheduleSoundId,
    },
    window: cleanWindow,
    widgets,
  }
}

/**
 * Lays a stored "state" over the current record by the reading rules for
 * records written by this and earlier versions. Pure; never writes.
 */
export function mergeStoredSettings<S extends SettingsRecord>(stored: unknown, current: S): S {
  if (!isObj(stored)) return current
  const next: Obj = { ...(current as unknown as Obj) }
  for (const [key, value] of Object.entries(stored)) {
    if (key === 'theme' || key === 'window' || key === 'notifications' || key === 'todoList' || key === 'calendar' || key === 'widgets') continue
    next[key] = value
  }

  const storedTheme = stored.theme
  let theme = layOver(current.theme, storedTheme)
  if (isObj(storedTheme) && storedTheme.accentHue === undefined) {
    const accent = hexToAccent(storedTheme.accentColor)
    if (accent) theme = { ...theme, accentHue: accent.hue, accentChroma: accent.chroma }
  }
  next.theme = theme

  const storedWindow = stored.window
  if (isObj(storedWindow)) {
    const win: Obj = { ...storedWindow }
    for (const k of EARLIER_WINDOW_KEYS) delete win[k]
    if (storedWindow.confirmClose === undefined && storedWindow.closeBehavior !== undefined) {
      win.confirmClose = !(storedWindow.closeBehavior === 'tray' || storedWindow.closeBehavior === 'minimize')
    }
    next.window = { ...current.window, ...win }
  }

  next.notifications = layOver(current.notifications, stored.notifications)
  next.todoList = layOver(current.todoList, stored.todoList)
  next.calendar = layOver(current.calendar, stored.calendar)
  next.widgets = layOver(current.widgets, stored.widgets)

  const clean = sanitizeRecord(next as unknown as SettingsRecord)
  return { ...(next as S), ...clean }
}

/** The stored part of the record: everything but the pomodoro mirror and the operations. */
export function persistedPart(state: SettingsState | SettingsRecord): Obj {
  const out: Obj = {}
  for (const [k, v] of Object.entries(state)) {
    if (k === 'pomodoro' || typeof v === 'function') continue
    out[k] = v
  }
  return out
}

// Pomodoro changes are numbered; each field remembers the last change that set it.
let pomodoroEdits = 0
const pomodoroEditOf = new Map<string, number>()

const SETTINGS_VERSION = 0

type SettingsCreator = StateCreator<SettingsState, [], [['zustand/persist', SettingsState]]>

// The store's own setState, beneath the one that saves each change: a record
// read from storage is put in place without being written back.
let replaceUnsaved: (state: SettingsState) => void = () => {}

function keepingUnsavedReplace(creator: SettingsCreator): SettingsCreator {
  return (set, get, api) => {
    replaceUnsaved = (state) => set(state, true)
    return creator(set, get, api)
  }
}

export const useSettingsStore = create<SettingsState>()(
  keepingUnsavedReplace(persist(
    (set, get) => ({
      ...defaultSettings(),
      setThemeMode: (mode) => set({ theme: { ...get().theme, mode } }),
      setAccentHue: (accentHue) => set({ theme: { ...get().theme, accentHue } }),
      setAccentChroma: (accentChroma) => set({ theme: { ...get().theme, accentChroma } }),
      setAccentPreset: (accentHue, accentChroma) => set({ theme: { ...get().theme, accentHue, accentChroma } }),
      setBaseTint: (baseTint) => set({ theme: { ...get().theme, baseTint } }),
      setBaseTone: (baseHue, baseTint) => set({ theme: { ...get().theme, baseHue, baseTint } }),
      setFontSize: (fontSize) => set({ theme: { ...get().theme, fontSize } }),
      setBlueLightFilter: (blueLightFilter) => set({ theme: { ...get().theme, blueLightFilter } }),
      setAnimationSpeed: (animationSpeed) => set({ theme: { ...get().theme, animationSpeed } }),
      setLanguage: (language) => set({ language }),
      setPomodoroSettings: async (patch) => {
        pomodoroEdits += 1
        for (const key of Object.keys(patch)) pomodoroEditOf.set(key, pomodoroEdits)
        set({ pomodoro: { ...get().pomodoro, ...patch } })
        try {
          await rpc('corvane.pomodoro.set_settings', { patch })
        } catch (e) {
          toast.error('Pomodoro 설정 저장 실패: ' + errorText(e))
        }
      },
      _hydratePomodoroFromDaemon: async () => {
        const asked = pomodoroEdits
        try {
          const reply = await rpc<PomodoroSettings>('corvane.pomodoro.get_settings')
          // The module answered as of the request: a change made since then
          // (already sent to the module) stays over its reply.
          const mirror = get().pomodoro
          const later: Record<string, unknown> = {}
          for (const [key, edit] of pomodoroEditOf) if (edit > asked) later[key] = mirror[key]
          set({ pomodoro: { ...reply, ...later } })
          console.info(
            `[settingsStore] hydrated pomodoro (workDuration=${reply?.workDuration}, alarmSound=${reply?.alarmSound})`,
          )
        } catch (e) {
          console.error('[settingsStore] pomodoro hydrate failed', e)
        }
      },
      setSidebarOrder: (sidebarOrder) => set({ sidebarOrder: [...sidebarOrder] }),
      resetSidebarOrder: () => set({ sidebarOrder: [...DEFAULT_SIDEBAR_ORDER] }),
      toggleTabHidden: (viewId) => {
        const hidden = get().hiddenTabs
        set({ hiddenTabs: hidden.includes(viewId) ? hidden.filter((id) => id !== viewId) : [...hidden, viewId] })
      },
      completeFirstTimeSetup: () => set({ isFirstTimeSetupComplete: true }),
      setWindowSettings: (patch) => set({ window: { ...get().window, ...patch } }),
      setWidgetVisible: (widgetId, visible) => {
        const widgets = get().widgets
        set({ widgets: { ...widgets, [widgetId]: { ...(widgets[widgetId] ?? {}), visible } } })
      },
      setTodoListSettings: (patch) => set({ todoList: { ...get().todoList, ...patch } }),
      setCalendarSettings: (patch) => set({ calendar: { ...get().calendar, ...patch } }),
      toggleCalendarSource: (sourceId, visible) => {
        const cal = get().calendar
        const ids = cal.hiddenSourceIds
        const hiddenSourceIds = visible
          ? ids.filter((id) => id !== sourceId)
          : ids.includes(sourceId)
            ? ids
            : [...ids, sourceId]
        set({ calendar: { ...cal, hiddenSourceIds } })
      },
      setNotificationSettings: (patch) => set({ notifications: { ...get().notifications, ...patch } }),
    }),
    {
      name: SETTINGS_KEY,
      version: SETTINGS_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => persistedPart(state) as unknown as SettingsState,
      merge: (stored, current) => mergeStoredSettings(stored, current),
    },
  )),
)

/** The settings store as the rest of the page names it. */
export const settingsStore = useSettingsStore

/**
 * Takes the record now under "corvane-settings" as the live settings, read
 * exactly as the next start will read it; the pomodoro mirror stays. For a
 * record written into storage from outside the store (a restored backup), so
 * that the next change cannot write the record in memory back over it.
 */
export function readStoredSettingsAfresh(): void {
  const text = localStorage.getItem(SETTINGS_KEY)
  // An unreadable record leaves the settings as they are, as a start keeps them.
  let record: unknown
  try {
    record = text === null ? null : JSON.parse(text)
  } catch {
    return
  }
  let stored: unknown
  if (isObj(record)) {
    if (typeof record.version === 'number' && record.version !== SETTINGS_VERSION) {
      console.error("State loaded from storage couldn't be migrated since no migrate function was provided")
    } else {
      stored = record.state
    }
  }
  // Laid over the defaults, as at a start, not over the record in memory.
  const current = useSettingsStore.getState()
  replaceUnsaved(mergeStoredSettings(stored, { ...current, ...defaultSettings(), pomodoro: current.pomodoro }))
}

/** Re-reads "corvane-settings" by the reading rules (widget windows follow the main window this way). */
export function rehydrateSettings(): Promise<void> | void {
  return useSettingsStore.persist.rehydrate()
}
