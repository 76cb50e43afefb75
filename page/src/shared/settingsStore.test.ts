import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const invoke = vi.fn()
vi.mock('../platform', () => ({ invoke: (...a: unknown[]) => invoke(...a) }))

const KEY = 'corvane-settings'

/** A fresh store created from whatever the storage holds now. */
async function freshStore() {
  vi.resetModules()
  const mod = await import('./settingsStore')
  return mod
}

function stored(): { state: Record<string, unknown>; version: unknown } {
  return JSON.parse(localStorage.getItem(KEY) ?? 'null')
}

function storeRecord(state: unknown, version: unknown = 0) {
  localStorage.setItem(KEY, JSON.stringify({ state, version }))
}

beforeEach(() => {
  localStorage.clear()
  invoke.mockReset()
})
afterEach(() => vi.restoreAllMocks())

describe('reading the record', () => {
  it('keeps the defaults and writes nothing on a first start', async () => {
    const { useSettingsStore, defaultSettings } = await freshStore()
    const s = useSettingsStore.getState()
    expect(s.theme).toEqual(defaultSettings().theme)
    expect(s.sidebarOrder).toEqual(['calendar', 'tasks', 'notes', 'diary', 'pomodoro'])
    expect(localStorage.getItem(KEY)).toBeNull()
  })

  it('writes the whole record, version 0 and no pomodoro mirror, after a change', async () => {
    const { useSettingsStore } = await freshStore()
    useSettingsStore.getState().setLanguage('ko')
    const rec = stored()
    expect(rec.version).toBe(0)
    expect(Object.keys(rec.state).sort()).toEqual(
      ['calendar', 'hiddenTabs', 'isFirstTimeSetupComplete', 'language', 'notifications', 'sidebarOrder', 'theme', 'todoList', 'widgets', 'window'].sort(),
    )
    expect(rec.state.language).toBe('ko')
  })

  it('lays nested objects one level deep over the defaults', async () => {
    storeRecord({ calendar: { weekStart: 1 }, notifications: { pomodoro: false } })
    const { useSettingsStore } = await freshStore()
    const s = useSettingsStore.getState()
    expect(s.calendar).toEqual({ weekStart: 1, hiddenSourceIds: [], hideCompleted: false, maxPerCell: 3 })
    expect(s.notifications.pomodoro).toBe(false)
    expect(s.notifications.enabled).toBe(true)
  })

  it.each([
    [{ accentColor: '#ff0000' }, 29, 0.18],
    [{ accentColor: '#a98a4e' }, 83, 0.087],
    [{ accentColor: '#ff0000', accentHue: 200, accentChroma: 0.05 }, 200, 0.05],
    [{ accentColor: 'not a colour' }, 55, 0.09],
  ])('converts an earlier accent %j', async (theme, hue, chroma) => {
    storeRecord({ theme })
    const { useSettingsStore } = await freshStore()
    expect(useSettingsStore.getState().theme.accentHue).toBe(hue)
    expect(useSettingsStore.getState().theme.accentChroma).toBe(chroma)
  })

  it.each([
    [{ closeBehavior: 'tray' }, false],
    [{ closeBehavior: 'minimize' }, false],
    [{ closeBehavior: 'quit' }, true],
    [{ closeBehavior: 'tray', confirmClose: true }, true],
  ])('reads the earlier close behaviour %j', async (win, confirmClose) => {
    storeRecord({ window: { ...win, minimizeToTray: true, runInBackground: true } })
    const { useSettingsStore } = await freshStore()
    expect(useSettingsStore.getState().window.confirmClose).toBe(confirmClose)
    useSettingsStore.getState().setLanguage('en')
    const written = stored().state.window as Record<string, unknown>
    expect(written).not.toHaveProperty('closeBehavior')
    expect(written).not.toHaveProperty('minimizeToTray')
    expect(written).not.toHaveProperty('runInBackground')
  })

  it.each([
    ['another version', JSON.stringify({ state: { language: 'ko' }, version: 2 })],
    ['text that is not JSON', '{"state": {"language": "ko"'],
  ])('ignores %s and keeps the defaults without writing', async (_what, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem(KEY, text)
    const { useSettingsStore } = await freshStore()
    expect(useSettingsStore.getState().language).toBe('en')
    expect(localStorage.getItem(KEY)).toBe(text)
  })

  it('uses a record without a numeric version', async () => {
    localStorage.setItem(KEY, JSON.stringify({ state: { language: 'ko' } }))
    const { useSettingsStore } = await freshStore()
    expect(useSettingsStore.getState().language).toBe('ko')
  })

  it('carries unknown fields along and drops an earlier pomodoro on the next write', async () => {
    storeRecord({ pomodoro: { workDuration: 40 }, theme: { futureKnob: 3 }, calendar: { density: 'tight' } })
    const { useSettingsStore } = await freshStore()
    expect(useSettingsStore.getState().pomodoro.workDuration).toBe(40)
    useSettingsStore.getState().setFontSize('large')
    const rec = stored().state
    expect(rec).not.toHaveProperty('pomodoro')
    expect((rec.theme as Record<string, unknown>).futureKnob).toBe(3)
    expect((rec.calendar as Record<string, unknown>).density).toBe('tight')
  })

  it('falls back to the default for each value it cannot use', async () => {
    storeRecord({
      theme: { mode: 'neon', fontSize: 'huge', animationSpeed: 7, accentHue: 'red', baseTint: null, blueLightFilter: 'yes' },
      language: 'fr',
      sidebarOrder: 'tasks',
      hiddenTabs: [1, 2],
      calendar: { weekStart: 3, maxPerCell: 4, hiddenSourceIds: 'x' },
      notifications: { enabled: 'on' },
      widgets: { todayTasks: { visible: 'true' }, calendar: 5 },
      window: { width: 'wide', x: 'left' },
    })
    const { useSettingsStore, defaultSettings } = await freshStore()
    const s = useSettingsStore.getState()
    const d = defaultSettings()
    expect(s.theme.mode).toBe('dark')
    expect(s.theme.fontSize).toBe('medium')
    expect(s.theme.animationSpeed).toBe('normal')
    expect(s.theme.accentHue).toBe(55)
    expect(s.theme.baseTint).toBe(1)
    expect(s.theme.blueLightFilter).toBe(false)
    expect(s.language).toBe('en')
    expect(s.sidebarOrder).toEqual(d.sidebarOrder)
    expect(s.hiddenTabs).toEqual([])
    expect(s.calendar).toEqual(d.calendar)
    expect(s.notifications.enabled).toBe(true)
    expect(s.widgets.todayTasks.visible).toBe(false)
    expect(s.widgets.calendar.visible).toBe(false)
    expect(s.window.width).toBe(1000)
    expect(s.window).not.toHaveProperty('x')
  })
})

describe('operations', () => {
  it('toggles a calendar source off and on, keeping the others in order', async () => {
    const { useSettingsStore } = await freshStore()
    const s = useSettingsStore.getState()
    s.setCalendarSettings({ hiddenSourceIds: ['corvane.todo.todo'] })
    s.toggleCalendarSource('corvane.todo.recurring', false)
    s.toggleCalendarSource('corvane.todo.recurring', false)
    expect(useSettingsStore.getState().calendar.hiddenSourceIds).toEqual(['corvane.todo.todo', 'corvane.todo.recurring'])
    s.toggleCalendarSource('corvane.todo.recurring', true)
    expect(useSettingsStore.getState().calendar.hiddenSourceIds).toEqual(['corvane.todo.todo'])
  })

  it('toggles hidden tabs and resets the order without showing them', async () => {
    const { useSettingsStore } = await freshStore()
    const s = useSettingsStore.getState()
    s.setSidebarOrder(['notes', 'tasks'])
    s.toggleTabHidden('notes')
    s.resetSidebarOrder()
    expect(useSettingsStore.getState().sidebarOrder).toEqual(['calendar', 'tasks', 'notes', 'diary', 'pomodoro'])
    expect(useSettingsStore.getState().hiddenTabs).toEqual(['notes'])
    s.toggleTabHidden('notes')
    expect(useSettingsStore.getState().hiddenTabs).toEqual([])
  })

  it('creates a widget entry that did not exist and keeps window fields on a patch', async () => {
    const { useSettingsStore } = await freshStore()
    const s = useSettingsStore.getState()
    s.setWidgetVisible('pomodoro', true)
    s.setWindowSettings({ confirmClose: false })
    const st = useSettingsStore.getState()
    expect(st.widgets.pomodoro).toEqual({ visible: true })
    expect(st.widgets.todayTasks).toEqual({ visible: false })
    expect(st.window).toEqual({ width: 1000, height: 700, confirmClose: false })
  })

  it('keeps a pomodoro change that the module refused, with a toast, and stores nothing', async () => {
    invoke.mockRejectedValue('rpc[-32000] target module corvane.pomodoro not active')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { useSettingsStore } = await freshStore()
    const { addToastListener } = await import('./toast')
    const toasts: string[] = []
    addToastListener((t) => toasts.push(t.message))
    await useSettingsStore.getState().setPomodoroSettings({ workDuration: 50 })
    expect(useSettingsStore.getState().pomodoro.workDuration).toBe(50)
    expect(toasts).toEqual(['Pomodoro 설정 저장 실패: rpc[-32000] target module corvane.pomodoro not active'])
    expect(invoke).toHaveBeenCalledWith('corvane_call', { method: 'corvane.pomodoro.set_settings', params: { patch: { workDuration: 50 } } })
    expect(JSON.stringify(stored())).not.toContain('workDuration')
  })

  it('replaces the mirror with the module settings at boot', async () => {
    invoke.mockResolvedValue({ workDuration: 30, alarmSound: 'bell', customAlarmName: null })
    vi.spyOn(console, 'info').mockImplementation(() => {})
    const { useSettingsStore } = await freshStore()
    await useSettingsStore.getState()._hydratePomodoroFromDaemon()
    expect(useSettingsStore.getState().pomodoro).toEqual({ workDuration: 30, alarmSound: 'bell', customAlarmName: null })
  })

  it('keeps changes made while the first reading is on its way, whatever order the replies take', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {})
    const held: { method: string; ok: (v: unknown) => void }[] = []
    invoke.mockImplementation(
      (_cmd: string, args: { method: string }) => new Promise((ok) => held.push({ method: args.method, ok })),
    )
    const { useSettingsStore } = await freshStore()
    const s = useSettingsStore.getState()
    const earlier = s.setPomodoroSettings({ shortBreakDuration: 7 })
    const hydrate = s._hydratePomodoroFromDaemon()
    const later = s.setPomodoroSettings({ workDuration: 50, autoStartBreak: false })
    const module = { workDuration: 25, shortBreakDuration: 7, longBreakDuration: 20, alarmSound: 'bell', autoStartBreak: true }
    // The reading lands first, then the answers of both saves.
    held[1].ok(module)
    await hydrate
    held[0].ok(null)
    held[2].ok(null)
    await Promise.all([earlier, later])
    expect(held.map((h) => h.method)).toEqual([
      'corvane.pomodoro.set_settings',
      'corvane.pomodoro.get_settings',
      'corvane.pomodoro.set_settings',
    ])
    expect(useSettingsStore.getState().pomodoro).toEqual({ ...module, workDuration: 50, autoStartBreak: false })

    // A later reading carries the module's own values again.
    const again = useSettingsStore.getState()._hydratePomodoroFromDaemon()
    held[3].ok({ ...module, workDuration: 45 })
    await again
    expect(useSettingsStore.getState().pomodoro.workDuration).toBe(45)
  })

  it('a restored record read afresh replaces the one in memory and writes nothing', async () => {
    const { useSettingsStore, readStoredSettingsAfresh } = await freshStore()
    const s = useSettingsStore.getState()
    s.setWindowSettings({ x: 40, y: 30 })
    s.setCalendarSettings({ weekStart: 1 })
    useSettingsStore.setState({ pomodoro: { ...s.pomodoro, workDuration: 50 } })
    const text = JSON.stringify({ state: { language: 'ko', theme: { mode: 'light' }, window: { width: 900, height: 640 } }, version: 0 })
    localStorage.setItem(KEY, text)
    readStoredSettingsAfresh()
    const st = useSettingsStore.getState()
    expect([st.language, st.theme.mode, st.calendar.weekStart]).toEqual(['ko', 'light', 0])
    expect(st.window).toEqual({ width: 900, height: 640, confirmClose: true })
    expect(st.pomodoro.workDuration).toBe(50)
    expect(localStorage.getItem(KEY)).toBe(text)
  })

  it('follows another window through rehydrate', async () => {
    const { useSettingsStore, rehydrateSettings } = await freshStore()
    storeRecord({ theme: { mode: 'grey' }, language: 'ko' })
    await rehydrateSettings()
    expect(useSettingsStore.getState().theme.mode).toBe('grey')
    expect(useSettingsStore.getState().language).toBe('ko')
  })
})
