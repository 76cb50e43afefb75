import { describe, expect, it } from 'vitest'
import type { ModuleRow } from './moduleStore'
import { gateRedirect, parseNavRequest, visibleTabs } from './navigation'

const row = (id: string, state = 'active'): ModuleRow => ({ id, state, deps: [], active_dependents: [] })
const all = ['corvane.calendar', 'corvane.todo', 'corvane.notes', 'corvane.diary', 'corvane.pomodoro'].map((id) => row(id))
const ORDER = ['calendar', 'tasks', 'notes', 'diary', 'pomodoro']

describe('navigation requests', () => {
  it.each([
    ['{"view":"tasks","ts":1}', { kind: 'view', view: 'tasks' }],
    ['{"view":"tasks","date":"2024-02-29","ts":2}', { kind: 'tasksAt', date: '2024-02-29' }],
    ['{"view":"calendar","date":"2025-03-07","ts":3}', { kind: 'tasksAt', date: '2025-03-07' }],
    ['{"date":"2025-03-07"}', { kind: 'tasksAt', date: '2025-03-07' }],
    // An unusable date falls back to the view; an unknown view is dropped.
    ['{"view":"pomodoro","date":"2023-02-29"}', { kind: 'view', view: 'pomodoro' }],
    ['{"view":"settings","date":"../../etc"}', { kind: 'view', view: 'settings' }],
    ['{"view":"admin"}', null],
    ['{"view":"__proto__"}', null],
    ['{"view":["tasks"]}', null],
    ['{"date":20250307}', null],
    ['{"ts":5}', null],
    ['[1,2]', null],
    ['"tasks"', null],
    ['null', null],
    ['{not json', null],
    ['', null],
    [null, null],
  ])('%j', (value, expected) => {
    expect(parseNavRequest(value)).toEqual(expected)
  })
})

describe('module gate', () => {
  it('redirects nothing before the list is loaded, nor today and settings', () => {
    expect(gateRedirect('calendar', [], false, ORDER)).toBeNull()
    expect(gateRedirect('today', [], true, ORDER)).toBeNull()
    expect(gateRedirect('settings', [], true, ORDER)).toBeNull()
  })

  it('leaves a view whose module runs', () => {
    expect(gateRedirect('notes', all, true, ORDER)).toBeNull()
  })

  it('sends an inactive module view to the first active tab of the order, hidden or not', () => {
    const modules = all.map((m) => (m.id === 'corvane.calendar' || m.id === 'corvane.todo' ? { ...m, state: 'disabled' } : m))
    expect(gateRedirect('calendar', modules, true, ORDER)).toBe('notes')
    expect(gateRedirect('calendar', modules, true, ['pomodoro', 'notes'])).toBe('pomodoro')
  })

  it('sends to settings when no tab module runs', () => {
    const modules = all.map((m) => ({ ...m, state: 'crashed' }))
    expect(gateRedirect('tasks', modules, true, ORDER)).toBe('settings')
  })
})

describe('sidebar tabs', () => {
  it('lists every tab not hidden, in order, before the module list is read', () => {
    expect(visibleTabs(['notes', 'calendar', 'bogus', 'tasks'], ['tasks'], [], false).map((t) => t.tab)).toEqual(['notes', 'calendar'])
  })

  it.each(['loaded', 'registered', 'disabled', 'unloaded', 'crashed'])('has no tab for a module that is %s', (state) => {
    const modules = all.map((m) => (m.id === 'corvane.diary' ? { ...m, state } : m))
    expect(visibleTabs(ORDER, [], modules, true).map((t) => t.tab)).toEqual(['calendar', 'tasks', 'notes', 'pomodoro'])
  })

  it('has no tab for an active module missing from the order', () => {
    expect(visibleTabs(['tasks'], [], all, true).map((t) => t.tab)).toEqual(['tasks'])
  })
})
