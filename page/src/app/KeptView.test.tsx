import { act, cleanup, fireEvent, render } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const moduleRows = (inactive: string[] = []) =>
  ['corvane.calendar', 'corvane.todo', 'corvane.notes', 'corvane.diary', 'corvane.pomodoro'].map((id) => ({
    id,
    state: inactive.includes(id) ? 'disabled' : 'active',
    deps: [],
    active_dependents: [],
  }))
let rows = moduleRows()
vi.mock('../platform', () => ({
  invoke: vi.fn(async (cmd: string) => (cmd === 'corvane_list_modules' ? rows : null)),
  isCorvane: () => false,
  listen: vi.fn(async () => () => {}),
  autostart: { isEnabled: async () => false, enable: async () => {}, disable: async () => {} },
  isPermissionGranted: async () => false,
}))
vi.mock('./bootSteps', () => ({ bootSteps: {}, hostedJobs: {} }))
vi.mock('../shared/editor/warm', () => ({ warmEditorWhenIdle: () => () => {} }))

// Stand-ins that count their builds and hold a state of their own, as the
// real views hold the shown month or the add field's text.
const builds = { calendar: 0, tasks: 0 }
let failing = false
function FakeCalendar({ onNavigateToTasks }: { onNavigateToTasks: (date: string) => void }) {
  const [month] = useState(() => ++builds.calendar)
  const [moved, setMoved] = useState(false)
  if (failing) throw new Error('drawing failed')
  return (
    <div className="fake-calendar" data-build={month}>
      <button type="button" className="next-month" onClick={() => setMoved(true)}>
        {moved ? 'moved' : 'today'}
      </button>
      <button type="button" className="open-day" onClick={() => onNavigateToTasks('2025-03-07')} />
    </div>
  )
}
function FakeTasks({ initialDate }: { initialDate?: string }) {
  const [build] = useState(() => ++builds.tasks)
  return <div className="fake-tasks" data-build={build} data-date={initialDate ?? ''} />
}
vi.mock('./views', () => ({ mainViews: { calendar: FakeCalendar, tasks: FakeTasks } }))

// The page's idle time, run by hand.
const idle: ((deadline: IdleDeadline) => void)[] = []
vi.stubGlobal('requestIdleCallback', (cb: (deadline: IdleDeadline) => void) => idle.push(cb))
vi.stubGlobal('cancelIdleCallback', () => {})
const runIdle = () =>
  act(async () => {
    while (idle.length > 0) idle.shift()!({ didTimeout: false, timeRemaining: () => 0 })
  })

const { useSettingsStore } = await import('../shared/settingsStore')
const { i18n } = await import('../shared/i18n')
const { Dashboard } = await import('./Dashboard')
const { KeptView } = await import('./KeptView')
const { useStoreOfView } = await import('../shared/keptView')
const { createStore, useStore } = await import('zustand')

beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  useSettingsStore.setState({ isFirstTimeSetupComplete: true, language: 'en' })
  await i18n.changeLanguage('en')
  rows = moduleRows()
  builds.calendar = 0
  builds.tasks = 0
  idle.length = 0
})
afterEach(() => cleanup())

const go = (view: string) => fireEvent.click(document.querySelector(`.sidebar [data-view=${view}]`)!)
// The view's content area and whether it is the one shown.
const area = (sel: string) => document.querySelector(sel)?.closest('.dashboard-content')
const shownIn = (sel: string) => {
  const a = area(sel)
  return a ? !a.classList.contains('kept-hidden') : null
}
const buildOf = (sel: string) => document.querySelector(sel)?.getAttribute('data-build')

async function started() {
  render(<Dashboard />)
  await act(async () => {})
  await runIdle()
}

describe('the calendar and the tasks view kept between visits', () => {
  it('are built hidden once the start is through, and a visit only shows the view', async () => {
    await started()
    expect(shownIn('.fake-calendar')).toBe(false)
    expect(shownIn('.fake-tasks')).toBe(false)
    expect(builds).toEqual({ calendar: 1, tasks: 1 })

    for (let visit = 0; visit < 2; visit++) {
      go('calendar')
      expect(shownIn('.fake-calendar')).toBe(true)
      expect(shownIn('.fake-tasks')).toBe(false)
      expect(area('.fake-calendar')!.classList.contains('oru-fade-in')).toBe(true)
      go('tasks')
      expect(shownIn('.fake-tasks')).toBe(true)
      expect(shownIn('.fake-calendar')).toBe(false)
      go('today')
      await runIdle()
    }
    expect(builds).toEqual({ calendar: 1, tasks: 1 })
  })

  it('build a new view for the next visit after the user acted in one, or after it opened on a date', async () => {
    await started()
    go('calendar')
    fireEvent.click(document.querySelector('.next-month')!)
    go('today')
    // Gone at once, as a view that is left always was; built again while idle.
    expect(document.querySelector('.fake-calendar')).toBeNull()
    await runIdle()
    expect(shownIn('.fake-calendar')).toBe(false)
    go('calendar')
    expect(buildOf('.fake-calendar')).toBe('2')
    expect(document.querySelector('.next-month')!.textContent).toBe('today')

    // Back before the page was idle: built on the click.
    fireEvent.click(document.querySelector('.next-month')!)
    go('today')
    go('calendar')
    expect(buildOf('.fake-calendar')).toBe('3')
    expect(document.querySelector('.next-month')!.textContent).toBe('today')

    fireEvent.click(document.querySelector('.open-day')!)
    expect(shownIn('.fake-tasks')).toBe(true)
    expect(document.querySelector('.fake-tasks')!.getAttribute('data-date')).toBe('2025-03-07')
    go('notes')
    await runIdle()
    go('tasks')
    expect(document.querySelector('.fake-tasks')!.getAttribute('data-date')).toBe('')
  })

  it('build a view that failed to draw again at the next visit', async () => {
    failing = true
    await started()
    expect(document.querySelector('.fake-calendar')).toBeNull()
    go('calendar')
    expect(document.querySelector('.dashboard-content:not(.kept-hidden) .error-title')).toBeTruthy()
    failing = false
    go('today')
    await runIdle()
    go('calendar')
    expect(document.querySelector('.fake-calendar')).toBeTruthy()
  })

  it('are not kept for a module that is not running', async () => {
    rows = moduleRows(['corvane.calendar'])
    await started()
    expect(document.querySelector('.fake-calendar')).toBeNull()
    expect(shownIn('.fake-tasks')).toBe(false)
  })
})

describe('a view kept before its first visit', () => {
  it('goes through one frame hidden by visibility once settled, still out of sight, and not again', async () => {
    const frames: FrameRequestCallback[] = []
    const had = [globalThis.requestAnimationFrame, globalThis.cancelAnimationFrame]
    globalThis.requestAnimationFrame = (cb) => frames.push(cb)
    globalThis.cancelAnimationFrame = () => {}
    const nextFrame = () => act(() => frames.splice(0).forEach((cb) => cb(0)))
    try {
      const at = (shown: boolean) => <KeptView shown={shown} onUsed={() => {}} buildKey="" render={() => <p className="v" />} />
      const view = render(at(false))
      const box = () => document.querySelector<HTMLElement>('.v')!.closest<HTMLElement>('.kept-view')!
      const looks = () => [box().classList.contains('kept-hidden'), box().style.getPropertyValue('content-visibility'), box().style.visibility]
      expect(looks()).toEqual([true, '', ''])
      await runIdle()
      expect(looks()).toEqual([true, 'visible', 'hidden'])
      nextFrame()
      expect(looks()).toEqual([true, 'visible', 'hidden'])
      nextFrame()
      expect(looks()).toEqual([true, '', ''])

      view.rerender(at(true))
      view.rerender(at(false))
      await runIdle()
      nextFrame()
      expect(looks()).toEqual([true, '', ''])
      expect(frames).toEqual([])
    } finally {
      ;[globalThis.requestAnimationFrame, globalThis.cancelAnimationFrame] = had as [typeof requestAnimationFrame, typeof cancelAnimationFrame]
    }
  })
})

describe('a store as a kept view reads it', () => {
  it('follows the store at once while shown, only while idle while hidden, and as it is on show', async () => {
    const store = createStore(() => ({ n: 0 }))
    let draws = 0
    function Reader() {
      const n = useStore(useStoreOfView(store), (st) => st.n)
      draws++
      return <span className="n">{n}</span>
    }
    const at = (shown: boolean) => <KeptView shown={shown} onUsed={() => {}} buildKey="" render={() => <Reader />} />
    const shownN = () => document.querySelector('.n')!.textContent
    const view = render(at(false))
    await runIdle()
    const drawn = draws

    act(() => store.setState({ n: 1 }))
    expect([shownN(), draws]).toEqual(['0', drawn])
    await runIdle()
    expect(shownN()).toBe('1')

    act(() => store.setState({ n: 2 }))
    view.rerender(at(true))
    expect(shownN()).toBe('2')
    act(() => store.setState({ n: 3 }))
    expect(shownN()).toBe('3')
  })
})
