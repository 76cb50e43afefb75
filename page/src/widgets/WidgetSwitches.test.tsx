import { act, cleanup, fireEvent, render } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import '../shared/i18n'

const invoke = vi.fn()
vi.mock('../platform', () => ({ invoke: (...a: unknown[]) => invoke(...a) }))

const { WidgetSwitches } = await import('./WidgetSwitches')
const { useSettingsStore } = await import('../shared/settingsStore')
const { addToastListener } = await import('../shared/toast')

afterEach(() => {
  cleanup()
  invoke.mockReset()
})

const switchOf = (id: string) => document.querySelector(`[data-widget=${id}] .switch`) as HTMLElement

describe('widget switches', () => {
  it('shows a widget and keeps it marked visible', async () => {
    invoke.mockResolvedValue(null)
    render(<WidgetSwitches />)
    await act(async () => fireEvent.click(switchOf('calendar')))
    expect(invoke).toHaveBeenCalledWith('corvane_widget_set_visible', { id: 'calendar', visible: true })
    expect(useSettingsStore.getState().widgets.calendar.visible).toBe(true)
    expect(switchOf('calendar').className).toContain('on')
  })

  it('puts the switch back and tells the user when the window cannot be shown', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    invoke.mockRejectedValue('unknown widget id: todayTasks')
    const toasts: string[] = []
    const off = addToastListener((t) => toasts.push(t.message))
    render(<WidgetSwitches />)
    await act(async () => fireEvent.click(switchOf('todayTasks')))
    off()
    expect(useSettingsStore.getState().widgets.todayTasks.visible).toBe(false)
    expect(switchOf('todayTasks').className).toContain('off')
    expect(toasts).toEqual(['위젯 토글 실패: unknown widget id: todayTasks'])
  })
})
