import { beforeEach, describe, expect, it, vi } from 'vitest'

const invoke = vi.fn()
vi.mock('../platform', () => ({ invoke: (...a: unknown[]) => invoke(...a) }))

const { runBootSequence } = await import('./boot')
const { useSettingsStore } = await import('../shared/settingsStore')

const order: string[] = []
const step = (name: string) => async () => {
  order.push(name)
}
const steps = {
  migrateLocalStorage: step('migrate'),
  registerCalendarSources: () => void order.push('sources'),
  hydrateTasks: step('tasks'),
  seedAlarmProfiles: step('seed'),
  hydrateAlarms: step('alarms'),
}

beforeEach(() => {
  order.length = 0
  invoke.mockReset()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  useSettingsStore.setState({ widgets: { todayTasks: { visible: true }, calendar: { visible: false }, pomodoro: { visible: true } } })
})

function native(failOn: Record<string, string> = {}) {
  invoke.mockImplementation(async (cmd: string, args: { id?: string; method?: string }) => {
    const key = cmd === 'corvane_widget_set_visible' ? `${cmd}:${args.id}` : cmd
    order.push(key)
    if (failOn[key]) throw failOn[key]
    return cmd === 'corvane_list_modules' ? [] : cmd === 'corvane_call' ? {} : null
  })
}

describe('boot sequence', () => {
  it('migrates, loads, seeds and then re-shows the visible widgets one by one', async () => {
    native()
    await runBootSequence(() => false, steps)
    expect(order).toEqual([
      'migrate',
      'sources',
      'tasks',
      'corvane_call',
      'corvane_list_modules',
      'seed',
      'alarms',
      'corvane_widget_set_visible:todayTasks',
      'corvane_widget_set_visible:pomodoro',
    ])
  })

  it('seeds nothing and restores no widget when the module list cannot be read', async () => {
    native({ corvane_list_modules: 'rpc[-32000] busy' })
    await runBootSequence(() => false, steps)
    expect(order).not.toContain('seed')
    expect(order.some((o) => o.startsWith('corvane_widget_set_visible'))).toBe(false)
    expect(console.error).toHaveBeenCalledWith('[boot] failed', 'rpc[-32000] busy')
  })

  it('stops the widget restore at the first failure and still finishes', async () => {
    native({ 'corvane_widget_set_visible:todayTasks': 'no window' })
    await runBootSequence(() => false, steps)
    expect(order.filter((o) => o.startsWith('corvane_widget'))).toEqual(['corvane_widget_set_visible:todayTasks'])
    expect(console.warn).toHaveBeenCalledWith('[boot] widget restore failed', 'no window')
    expect(console.info).toHaveBeenLastCalledWith(expect.stringMatching(/^\[boot\] done in \d+ms$/))
  })

  it('stops after the migration when the dashboard went away', async () => {
    native()
    await runBootSequence(() => true, steps)
    expect(order).toEqual(['migrate'])
  })
})
