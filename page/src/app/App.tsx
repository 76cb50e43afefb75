// Root of the main window's page: welcome screen, then the dashboard; the
// close question, the window's geometry and the tray texts.
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { getCurrentWindow, invoke, isCorvane, listen } from '../platform'
import { useSettingsStore } from '../shared/settingsStore'
import { toast } from '../shared/toast'
import { CloseAskModal } from './CloseAskModal'
import { DamagedStartNotice } from './DamagedStartNotice'
import { loadDashboard, loadedDashboard, type DashboardPart } from './dashboardPart'
import { NAV_KEY, parseNavRequest, type NavRequest } from './navigation'
import { useMainWindowGeometry } from './useMainWindowGeometry'
import { WelcomeScreen } from './WelcomeScreen'
import { widgetList } from '../widgets/widgetList'

async function hideMainWindow(): Promise<void> {
  try {
    await getCurrentWindow().hide()
  } catch (e) {
    console.error('Failed to hide window:', e)
  }
}

export interface AppProps {
  /** The page was loaded again after its renderer ended (rendererEnded.ts). */
  afterRendererEnded?: boolean
}

export function App({ afterRendererEnded = false }: AppProps) {
  const { t, i18n } = useTranslation()
  const language = useSettingsStore((s) => s.language)
  const [welcome, setWelcome] = useState(!afterRendererEnded)
  const [dashboard, setDashboard] = useState<DashboardPart | null>(loadedDashboard)
  const [asking, setAsking] = useState(false)
  const [dontAsk, setDontAsk] = useState(false)
  useMainWindowGeometry()

  // A widget may ask for a view while the welcome screen is still up: keep
  // the latest request and hand it to the dashboard when it mounts.
  const pendingNav = useRef<NavRequest | null>(null)
  useEffect(() => {
    if (!welcome) return
    const onStorage = (e: StorageEvent) => {
      if (e.key !== NAV_KEY) return
      const req = parseNavRequest(e.newValue)
      if (req) pendingNav.current = req
    }
    window.addEventListener('storage', onStorage)
    return () => window.removeEventListener('storage', onStorage)
  }, [welcome])

  // Close requests of the main window: ask once, or hide at once.
  useEffect(() => {
    if (!isCorvane()) return
    let off: (() => void) | undefined
    let gone = false
    listen('close-requested', () => {
      if (useSettingsStore.getState().window.confirmClose) {
        setDontAsk(false)
        setAsking(true)
      } else {
        void hideMainWindow()
      }
    })
      .then((u) => (gone ? u() : (off = u)))
      .catch((e) => console.error('Failed to listen for close requests:', e))
    return () => {
      gone = true
      off?.()
    }
  }, [])

  // A widget shown or hidden from the tray, or closed, keeps its switch in step.
  useEffect(() => {
    if (!isCorvane()) return
    let off: (() => void) | undefined
    let gone = false
    listen<{ id?: unknown; visible?: unknown }>('widget-visibility-changed', ({ payload }) => {
      const id = payload?.id
      if (typeof id !== 'string' || typeof payload.visible !== 'boolean') return
      if (!widgetList.some((w) => w.id === id)) return
      useSettingsStore.getState().setWidgetVisible(id, payload.visible)
    })
      .then((u) => (gone ? u() : (off = u)))
      .catch((e) => console.error('Failed to listen for widget visibility:', e))
    return () => {
      gone = true
      off?.()
    }
  }, [])

  // Tray texts in the page's active language.
  useEffect(() => {
    if (!isCorvane()) return
    invoke('corvane_set_tray_labels', {
      show: t('tray.show'),
      quit: t('tray.quit'),
      widgets: t('tray.widgets'),
      widgetNames: {
        todayTasks: t('tray.widget_todayTasks'),
        calendar: t('tray.widget_calendar'),
        pomodoro: t('tray.widget_pomodoro'),
      },
    }).catch((e) => console.error('[tray] label update failed', e))
  }, [language, t, i18n.language])

  // The welcome screen stays until the dashboard's part is there (it has
  // almost always been read while the welcome screen waited for its click).
  const enter = useCallback(() => {
    const part = loadedDashboard()
    if (part) {
      setDashboard(part)
      setWelcome(false)
      return
    }
    loadDashboard().then(
      (p) => {
        setDashboard(p)
        setWelcome(false)
      },
      (e: unknown) => console.error('[page] the dashboard failed to load:', e),
    )
  }, [])

  // Loaded again after its renderer ended: straight back to the dashboard
  // (nothing is drawn until its part is read), which opens on today with
  // nothing open, and a word of what happened once its notices can show.
  useEffect(() => {
    if (afterRendererEnded) enter()
  }, [afterRendererEnded, enter])
  const noticeShown = useRef(false)
  useEffect(() => {
    if (!afterRendererEnded || welcome || !dashboard || noticeShown.current) return
    noticeShown.current = true
    toast.info(i18n.t('app.renderer_reloaded'))
  }, [afterRendererEnded, welcome, dashboard, i18n])

  const cancelClose = useCallback(() => setAsking(false), [])
  const confirmClose = useCallback(() => {
    if (dontAsk) useSettingsStore.getState().setWindowSettings({ confirmClose: false })
    setAsking(false)
    void hideMainWindow()
  }, [dontAsk])

  return (
    <div className="app">
      {welcome ? (
        <WelcomeScreen onEnter={enter} />
      ) : dashboard ? (
        <dashboard.Dashboard initialNav={pendingNav.current} />
      ) : null}
      <DamagedStartNotice />
      {asking && <CloseAskModal dontAsk={dontAsk} onDontAskChange={setDontAsk} onCancel={cancelClose} onConfirm={confirmClose} />}
    </div>
  )
}
