// The main window's frame once the welcome screen is gone: boot sequence,
// first-run setup, sidebar and the active view.
import { startTransition, useCallback, useEffect, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { listen } from '../platform'
import { switchLanguage } from '../shared/i18n'
import { useSettingsStore } from '../shared/settingsStore'
import { applyTheme } from '../shared/theme'
import { ToastHost } from '../shared/toast'
import { SettingsView, type SettingsPage } from '../settings/SettingsView'
import { runBootSequence } from './boot'
import { hostedJobs } from './bootSteps'
import { ErrorBoundary } from './ErrorBoundary'
import { KeptView } from './KeptView'
import { activeModuleIds, useModuleStore } from './moduleStore'
import { gateRedirect, NAV_KEY, parseNavRequest, type NavRequest } from './navigation'
import { SetupWizard } from './SetupWizard'
import { Sidebar } from './Sidebar'
import { mainViews } from './views'
import { moduleOfView, type ViewId } from './viewIds'
import { warmEditorWhenIdle } from '../shared/editor/warm'

const VIEW_TITLE_KEYS: Record<ViewId, string> = {
  today: 'common.today',
  calendar: 'common.calendar',
  tasks: 'common.tasks',
  notes: 'common.notes',
  diary: 'common.diary',
  pomodoro: 'common.pomodoro',
  settings: 'common.settings',
}

/** Stands in for a view whose part of the page is not there: an empty, calm frame. */
function EmptyView({ view }: { view: ViewId }) {
  const { t } = useTranslation()
  return (
    <div className="main">
      <div className="toolbar">
        <h1>{t(VIEW_TITLE_KEYS[view])}</h1>
        <div className="spacer" />
      </div>
      <div className="view scroll">
        <div className="view-pad fade">
          <div className="empty">
            <div className="ring" />
          </div>
        </div>
      </div>
    </div>
  )
}

// The views kept built while another one is shown (see KeptView).
type KeptId = 'calendar' | 'tasks'
const KEPT_IDS: readonly KeptId[] = ['calendar', 'tasks']
const isKept = (view: ViewId): view is KeptId => view === 'calendar' || view === 'tasks'
const NONE_KEPT: Record<KeptId, boolean> = { calendar: false, tasks: false }

function whenIdle(run: () => void): () => void {
  if (typeof requestIdleCallback !== 'function') return () => {}
  const id = requestIdleCallback(run, { timeout: 5000 })
  return () => cancelIdleCallback(id)
}

function nextMinuteDelay(now = new Date()): number {
  return (60 - now.getSeconds()) * 1000 - now.getMilliseconds()
}

export interface DashboardProps {
  /** A navigation request that arrived while the welcome screen was up. */
  initialNav?: NavRequest | null
}

export function Dashboard({ initialNav }: DashboardProps) {
  const { t, i18n } = useTranslation()
  const theme = useSettingsStore((s) => s.theme)
  const language = useSettingsStore((s) => s.language)
  const sidebarOrder = useSettingsStore((s) => s.sidebarOrder)
  const modules = useModuleStore((s) => s.modules)
  const loaded = useModuleStore((s) => s.loaded)

  const [setupShowing, setSetupShowing] = useState(() => !useSettingsStore.getState().isFirstTimeSetupComplete)
  const [active, setActive] = useState<ViewId>('today')
  const [tasksDate, setTasksDate] = useState<string | undefined>(undefined)
  const [settingsPage, setSettingsPage] = useState<SettingsPage>('main')
  const [focusMode, setFocusMode] = useState(false)
  const [pomodoroKept, setPomodoroKept] = useState(false)
  // Which of the kept views stay built while hidden.
  const [kept, setKept] = useState(NONE_KEPT)

  // A kept view the user acted in, or that was opened on a date, is taken
  // down when it is left, as any other view is, and built again hidden once
  // the page is idle: the next visit opens on today, with nothing open or
  // scrolled, as a new view would.
  const activeRef = useRef(active)
  const tasksDateRef = useRef(tasksDate)
  const used = useRef({ calendar: false, tasks: false })
  const rebuilds = useRef<Partial<Record<KeptId, () => void>>>({})
  const usedHandlers = useRef({ calendar: () => void (used.current.calendar = true), tasks: () => void (used.current.tasks = true) })
  const show = useCallback((view: ViewId, date: string | undefined) => {
    const from = activeRef.current
    if (from !== view && isKept(from)) {
      const stale = used.current[from] || (from === 'tasks' && tasksDateRef.current !== undefined)
      used.current[from] = false
      setKept((k) => ({ ...k, [from]: !stale }))
      if (stale) {
        rebuilds.current[from]?.()
        rebuilds.current[from] = whenIdle(() => {
          delete rebuilds.current[from]
          startTransition(() => setKept((k) => ({ ...k, [from]: true })))
        })
      }
    }
    if (isKept(view)) {
      rebuilds.current[view]?.()
      delete rebuilds.current[view]
    }
    activeRef.current = view
    tasksDateRef.current = date
    setTasksDate(date)
    setActive(view)
  }, [])

  const navigate = useCallback((view: ViewId) => show(view, undefined), [show])
  const openTasksAt = useCallback((date: string) => show('tasks', date), [show])
  const openAlarmSettings = useCallback(() => {
    setSettingsPage('alarm')
    show('settings', tasksDateRef.current)
  }, [show])
  const applyNav = useCallback(
    (req: NavRequest) => (req.kind === 'tasksAt' ? openTasksAt(req.date) : navigate(req.view)),
    [navigate, openTasksAt],
  )

  // A request kept from the welcome screen applies once the frame is here.
  const initialNavApplied = useRef(false)
  useEffect(() => {
    if (initialNavApplied.current || !initialNav) return
    initialNavApplied.current = true
    applyNav(initialNav)
  }, [initialNav, applyNav])

  // Boot sequence, once per mount; once it is through, the kept views are
  // built out of sight while the page is idle, so that even their first
  // visit only shows them.
  useEffect(() => {
    const pendingRebuilds = rebuilds.current
    let cancelled = false
    let stopIdle = () => {}
    void runBootSequence(() => cancelled).then(() => {
      if (cancelled) return
      stopIdle = whenIdle(() => startTransition(() => setKept({ calendar: true, tasks: true })))
    })
    return () => {
      cancelled = true
      stopIdle()
      for (const stop of Object.values(pendingRebuilds)) stop?.()
    }
  }, [])

  // The editor runs once while idle, so the first note opened is read by warm code.
  useEffect(() => warmEditorWhenIdle(), [])

  // Navigation requests of the widget windows.
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key !== NAV_KEY) return
      const req = parseNavRequest(e.newValue)
      if (req) applyNav(req)
    }
    window.addEventListener('storage', onStorage)
    return () => window.removeEventListener('storage', onStorage)
  }, [applyNav])

  // Module gate.
  useEffect(() => {
    const target = gateRedirect(active, modules, loaded, sidebarOrder)
    if (target && target !== active) navigate(target)
  }, [active, modules, loaded, sidebarOrder, navigate])

  // Theme, and the system preference while the mode is "system".
  useEffect(() => {
    applyTheme(theme)
    if (theme.mode !== 'system' || !window.matchMedia) return
    const mq = window.matchMedia('(prefers-color-scheme: dark)')
    const onChange = () => applyTheme(useSettingsStore.getState().theme)
    mq.addEventListener('change', onChange)
    return () => mq.removeEventListener('change', onChange)
  }, [theme])

  // Language follows the settings (undoing the welcome screen's English).
  useEffect(() => {
    if (i18n.language !== language) switchLanguage(language)
  }, [language, i18n.language])

  // Schedule checker. One record per dashboard mount, kept when the checker
  // restarts after a language change, so a reminder never fires twice.
  const reminderRecord = useRef<unknown>(undefined)
  useEffect(() => {
    const run = hostedJobs.runScheduleCheck
    if (!run) return
    if (reminderRecord.current === undefined) reminderRecord.current = hostedJobs.createScheduleRecord?.() ?? {}
    const record = reminderRecord.current
    const check = () => {
      try {
        void Promise.resolve(run(record, t)).catch((e) => console.error('[schedule] check failed', e))
      } catch (e) {
        console.error('[schedule] check failed', e)
      }
    }
    check()
    // Re-armed at every minute boundary: a fixed 60 s interval drifts away
    // from the minute and late checks would fall into the next one.
    let timer: ReturnType<typeof setTimeout>
    const arm = () => {
      timer = setTimeout(() => {
        check()
        arm()
      }, nextMinuteDelay())
    }
    arm()
    return () => clearTimeout(timer)
  }, [t])

  // Pomodoro completion handler.
  useEffect(() => {
    const handle = hostedJobs.onPomodoroSessionCompleted
    if (!handle) return
    let off: (() => void) | undefined
    let gone = false
    listen('corvane:pomodoro:session_completed', (e) => {
      try {
        void Promise.resolve(handle(e.payload, t)).catch((err) => console.error('[pomodoro] completion failed', err))
      } catch (err) {
        console.error('[pomodoro] completion failed', err)
      }
    })
      .then((u) => {
        if (gone) u()
        else off = u
      })
      .catch((err) => console.error('[pomodoro] completion listener failed:', err))
    return () => {
      gone = true
      off?.()
    }
  }, [t])

  useEffect(() => {
    if (active === 'pomodoro') setPomodoroKept(true)
  }, [active])

  if (setupShowing) return <SetupWizard onComplete={() => setSetupShowing(false)} />

  const running = activeModuleIds(modules)
  const keptViews = KEPT_IDS.map((id) => {
    const shown = active === id
    const moduleId = moduleOfView(id)
    if (!shown && !(kept[id] && loaded && moduleId && running.has(moduleId))) return null
    const render =
      id === 'calendar'
        ? () => (mainViews.calendar ? <mainViews.calendar onNavigateToTasks={openTasksAt} /> : <EmptyView view="calendar" />)
        : () => (
            <div className="task-tab-split" key={`tasks-${(shown && tasksDate) || ''}`}>
              {mainViews.tasks ? <mainViews.tasks initialDate={shown ? tasksDate : undefined} /> : <EmptyView view="tasks" />}
            </div>
          )
    return (
      <KeptView
        key={id}
        shown={shown}
        onUsed={usedHandlers.current[id]}
        buildKey={id === 'tasks' && shown ? tasksDate ?? '' : ''}
        render={() => <ErrorBoundary onCatch={usedHandlers.current[id]}>{render()}</ErrorBoundary>}
      />
    )
  })

  let content: ReactNode = null
  if (active !== 'pomodoro' && !isKept(active)) {
    let view: ReactNode
    switch (active) {
      case 'today':
        view = mainViews.today ? <mainViews.today onNav={navigate} /> : <EmptyView view="today" />
        break
      case 'notes':
        view = mainViews.notes ? (
          <mainViews.notes isFocusMode={focusMode} onFocusModeToggle={() => setFocusMode((f) => !f)} />
        ) : (
          <EmptyView view="notes" />
        )
        break
      case 'diary':
        view = mainViews.diary ? <mainViews.diary /> : <EmptyView view="diary" />
        break
      case 'settings':
        view = <SettingsView key={settingsPage} initialPage={settingsPage} />
        break
    }
    content = (
      <div className="dashboard-content oru-fade-in" key={active}>
        <ErrorBoundary>{view}</ErrorBoundary>
      </div>
    )
  }

  const Pomodoro = mainViews.pomodoro
  return (
    <div className={`dashboard qiv-page-transition${focusMode ? ' focus-mode' : ''}`}>
      {!focusMode && <Sidebar activeView={active} onViewChange={navigate} />}
      <main className="dashboard-main">
        {content}
        {keptViews}
        {(pomodoroKept || active === 'pomodoro') && (
          <div className="dashboard-content" style={{ display: active === 'pomodoro' ? 'block' : 'none' }}>
            {Pomodoro ? <Pomodoro onOpenAlarmSettings={openAlarmSettings} /> : <EmptyView view="pomodoro" />}
          </div>
        )}
      </main>
      <ToastHost />
    </div>
  )
}
