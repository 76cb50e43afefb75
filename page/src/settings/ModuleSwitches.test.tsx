import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { addToastListener } from '../shared/toast'
import '../shared/i18n'

const invoke = vi.fn()
vi.mock('../platform', () => ({ invoke: (...a: unknown[]) => invoke(...a) }))

const { ModuleSwitches } = await import('./ModuleSwitches')
const { useModuleStore } = await import('../app/moduleStore')
const { onModuleBack } = await import('../shared/moduleBack')

type Row = { id: string; state: string; deps: string[]; active_dependents: string[] }
let rows: Row[]
let refuse: string | null = null
// While set, enabling and disabling wait for it, as a slow native side would.
let gate: Promise<void> | null = null
let refusedState = 'active'

function nativeSide() {
  invoke.mockImplementation(async (cmd: string, args: { id?: string }) => {
    if (cmd === 'corvane_list_modules') return rows.map((r) => ({ ...r }))
    if ((cmd === 'corvane_disable_module' || cmd === 'corvane_enable_module') && gate) await gate
    if (cmd === 'corvane_disable_module') {
      const row = rows.find((r) => r.id === args.id)!
      if (refuse) {
        row.state = refusedState
        throw refuse
      }
      if (row.active_dependents.length) throw `dependency in use: cannot disable ${row.id} (active dependents present)`
      row.state = 'disabled'
      for (const r of rows) r.active_dependents = r.active_dependents.filter((d) => d !== row.id)
      return null
    }
    if (cmd === 'corvane_enable_module') {
      rows.find((r) => r.id === args.id)!.state = 'active'
      return null
    }
    throw `unknown command ${cmd}`
  })
}

const toasts: string[] = []
let offToasts: () => void

beforeEach(async () => {
  rows = [
    { id: 'corvane.calendar', state: 'active', deps: ['corvane.todo'], active_dependents: [] },
    { id: 'corvane.core.scheduler', state: 'active', deps: [], active_dependents: ['corvane.pomodoro'] },
    { id: 'corvane.notes', state: 'crashed', deps: [], active_dependents: [] },
    { id: 'corvane.pomodoro', state: 'active', deps: ['corvane.core.scheduler'], active_dependents: [] },
    { id: 'corvane.todo', state: 'active', deps: [], active_dependents: ['corvane.calendar'] },
  ]
  refuse = null
  gate = null
  nativeSide()
  toasts.length = 0
  offToasts = addToastListener((t) => toasts.push(`${t.type}: ${t.message}`))
  await useModuleStore.getState().refresh()
  render(<ModuleSwitches />)
  fireEvent.click(screen.getByRole('button', { expanded: false }))
})
afterEach(() => {
  offToasts()
  cleanup()
  invoke.mockReset()
})

const switchOf = (id: string) => document.querySelector(`[data-module="${id}"] .switch`) as HTMLElement
const disables = () => invoke.mock.calls.filter((c) => c[0] === 'corvane_disable_module').map((c) => c[1].id)

describe('module switches', () => {
  it('lists only the tab modules, with needs and dependents by name', () => {
    expect(Array.from(document.querySelectorAll('.module-row')).map((r) => r.getAttribute('data-module'))).toEqual([
      'corvane.calendar',
      'corvane.notes',
      'corvane.pomodoro',
      'corvane.todo',
    ])
    expect(document.querySelector('[data-module="corvane.calendar"] .module-deps')?.textContent).toBe('Requires: Tasks')
    expect(document.querySelector('[data-module="corvane.todo"] .module-dependents')?.textContent).toBe('Active modules using this: Calendar')
    expect(document.querySelector('[data-module="corvane.pomodoro"] .module-deps')).toBeNull()
  })

  it('asks before switching off a module that active modules need, and sends nothing on cancel', async () => {
    fireEvent.click(switchOf('corvane.todo'))
    expect(screen.getByText('Disable these active dependents first to turn off Tasks: Calendar')).toBeTruthy()
    fireEvent.click(screen.getByText('Cancel'))
    expect(disables()).toEqual([])
  })

  it('switches the dependents off first, then the module, on request', async () => {
    fireEvent.click(switchOf('corvane.todo'))
    await act(async () => {
      fireEvent.click(screen.getByText('Disable all of them'))
    })
    expect(disables()).toEqual(['corvane.calendar', 'corvane.todo'])
    expect(toasts).toEqual(['success: Tasks disabled'])
    expect(switchOf('corvane.todo').className).toContain('off')
  })

  it('switches a module without dependents at once and back on', async () => {
    await act(async () => fireEvent.click(switchOf('corvane.calendar')))
    await act(async () => fireEvent.click(switchOf('corvane.calendar')))
    expect(toasts).toEqual(['success: Calendar disabled', 'success: Calendar enabled'])
  })

  it('a module switched back on tells the stores waiting for it, once it is on', async () => {
    const back: string[] = []
    const off = onModuleBack('corvane.calendar', () => back.push(String(rows.find((r) => r.id === 'corvane.calendar')?.state)))
    await act(async () => fireEvent.click(switchOf('corvane.calendar')))
    expect(back).toEqual([])
    await act(async () => fireEvent.click(switchOf('corvane.calendar')))
    expect(back).toEqual(['active'])
    off()
  })

  it('ignores further clicks on a switch whose change is still in flight', async () => {
    await act(async () => fireEvent.click(switchOf('corvane.calendar')))
    await act(async () => fireEvent.click(switchOf('corvane.todo')))
    toasts.length = 0
    let release!: () => void
    gate = new Promise((r) => (release = r))
    fireEvent.click(switchOf('corvane.todo'))
    fireEvent.click(switchOf('corvane.todo'))
    await act(async () => release())
    fireEvent.click(switchOf('corvane.calendar')) // another switch is free
    await act(async () => {})
    const changes = invoke.mock.calls.filter((c) => c[0] !== 'corvane_list_modules').map((c) => `${c[0]} ${c[1].id}`)
    expect(changes.slice(-2)).toEqual(['corvane_enable_module corvane.todo', 'corvane_enable_module corvane.calendar'])
    expect(toasts).toEqual(['success: Tasks enabled', 'success: Calendar enabled'])
    expect(switchOf('corvane.todo').className).toContain('on')
  })

  it.each([
    ['internal manager error: Active corvane.calendar missing task', 'active', 'on'],
    ['internal manager error: corvane.calendar crashed while stopping and was marked crashed', 'crashed', 'off'],
  ])('shows the native refusal "%s" and the state the module is really in', async (text, after, look) => {
    refuse = text
    refusedState = after
    await act(async () => fireEvent.click(switchOf('corvane.calendar')))
    expect(toasts).toEqual([`error: Toggle failed: ${text}`])
    const badge = document.querySelector('[data-module="corvane.calendar"] .module-state-badge')
    expect(badge?.className).toContain(`state-${after}`)
    expect(switchOf('corvane.calendar').className).toContain(look)
  })

  it('does not respond for a crashed module', async () => {
    await act(async () => fireEvent.click(switchOf('corvane.notes')))
    expect(invoke.mock.calls.some((c) => c[0] !== 'corvane_list_modules')).toBe(false)
    expect(switchOf('corvane.notes').title).toBe('Crashed')
  })
})
