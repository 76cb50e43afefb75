// What every widget view shares: the glass frame, the grip and header
// buttons, pinning, transparency, opening the main window, and the window's
// saved geometry.
import { useCallback, useEffect, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { dragRegionProps, getAllWindows, getCurrentWindow, isCorvane } from '../platform'
import { widgetInfo, type WidgetId } from './widgetList'

export const MIN_WIDGET_WIDTH = 200
export const MIN_WIDGET_HEIGHT = 150
const MAX_POSITION = 30000
const SAVE_DELAY_MS = 500
export const DEFAULT_OPACITY = 0.9

export const geometryKey = (id: string) => `corvane-widget-${id}-geometry`
export const pinKey = (id: string) => `corvane-widget-pin-${id}`
export const opacityKey = (id: string) => `corvane-widget-opacity-${id}`

function read(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch {
    // Storage full or unavailable: the widget keeps working for this session.
  }
}

export function readOpacity(id: string): number {
  const raw = read(opacityKey(id))
  const v = raw === null ? NaN : Number(raw)
  return Number.isFinite(v) && raw !== '' ? Math.min(1, Math.max(0.4, v)) : DEFAULT_OPACITY
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/**
 * A widget's place and size as stored: device-independent pixels, so that a
 * change of the display's scale brings the widget back at the size it had on
 * the screen. A value stored without `logical` is from a build that stored
 * the window's physical pixels; it is read as physical pixels at the present
 * scale, as that build read it.
 */
export interface StoredGeometry {
  width: number
  height: number
  x: number
  y: number
  logical: true
}

/** The stored text for a window's physical geometry at this scale. */
export function storedGeometry(physical: { width: number; height: number; x: number; y: number }, scale: number): StoredGeometry {
  const s = scale > 0 ? scale : 1
  return {
    width: Math.round(physical.width / s),
    height: Math.round(physical.height / s),
    x: Math.round(physical.x / s),
    y: Math.round(physical.y / s),
    logical: true,
  }
}

/**
 * The logical geometry in a stored value (width and height may come without
 * a place), or null when it holds no usable size.
 */
export function readStoredGeometry(
  raw: string | null,
  scale: number,
): { width: number; height: number; x?: number; y?: number } | null {
  if (!raw) return null
  let g: { width?: unknown; height?: unknown; x?: unknown; y?: unknown; logical?: unknown }
  try {
    g = JSON.parse(raw)
  } catch {
    return null
  }
  if (!g || typeof g !== 'object' || !isNum(g.width) || !isNum(g.height)) return null
  const s = g.logical === true || !(scale > 0) ? 1 : scale
  const out: { width: number; height: number; x?: number; y?: number } = { width: g.width / s, height: g.height / s }
  if (isNum(g.x) && isNum(g.y)) {
    out.x = g.x / s
    out.y = g.y / s
  }
  return out
}

export function useWidgetGeometry(id: string): void {
  useEffect(() => {
    if (!isCorvane()) return
    let win
    try {
      win = getCurrentWindow()
    } catch {
      return
    }
    const key = geometryKey(id)
    // The window's operations take physical pixels: the stored logical
    // values are turned into them at the window's present scale.
    const scaleOf = async () => (await win.scaleFactor()) || 1
    ;(async () => {
      const raw = read(key)
      if (!raw) return
      const scale = await scaleOf()
      const g = readStoredGeometry(raw, scale)
      if (!g) return
      if (g.width >= MIN_WIDGET_WIDTH && g.height >= MIN_WIDGET_HEIGHT) {
        await win.setSize({ width: Math.round(g.width * scale), height: Math.round(g.height * scale) })
      }
      if (g.x !== undefined && g.y !== undefined && Math.abs(g.x) < MAX_POSITION && Math.abs(g.y) < MAX_POSITION) {
        await win.setPosition({ x: Math.round(g.x * scale), y: Math.round(g.y * scale) })
      }
    })().catch((e) => console.error('[widget] geometry restore failed', e))

    let timer: ReturnType<typeof setTimeout> | undefined
    let gone = false
    const offs: (() => void)[] = []
    const save = async () => {
      try {
        if (await win.isMinimized()) return
        const size = await win.innerSize()
        const pos = await win.outerPosition()
        const g = storedGeometry({ width: size.width, height: size.height, x: pos.x, y: pos.y }, await scaleOf())
        if (g.width < MIN_WIDGET_WIDTH || g.height < MIN_WIDGET_HEIGHT) return
        localStorage.setItem(key, JSON.stringify(g))
      } catch (e) {
        console.error('[widget] geometry save failed', e)
      }
    }
    const schedule = () => {
      if (timer) clearTimeout(timer)
      timer = setTimeout(() => void save(), SAVE_DELAY_MS)
    }
    const keep = (off: () => void) => (gone ? off() : offs.push(off))
    Promise.all([win.onResized(schedule).then(keep), win.onMoved(schedule).then(keep)]).catch((e) =>
      console.error('[widget] geometry listeners failed', e),
    )
    return () => {
      gone = true
      if (timer) clearTimeout(timer)
      offs.forEach((off) => off())
    }
  }, [id])
}

export interface OpenMainRequest {
  view?: string
  date?: string
}

export interface WidgetChrome {
  pinned: boolean
  togglePin: () => void
  openMain: (req?: OpenMainRequest | unknown) => void
  dragProps: Record<string, string>
  opacity: number
  setOpacity: (v: number) => void
}

export function useWidgetChrome(id: string, ownView?: string): WidgetChrome {
  const [pinned, setPinned] = useState(() => read(pinKey(id)) === '1')
  const [opacity, setOpacityState] = useState(() => readOpacity(id))

  useEffect(() => {
    if (!isCorvane()) return
    try {
      getCurrentWindow()
        .setResizable(!pinned)
        .catch((e) => console.error('[widget] setResizable failed (capability?):', e))
    } catch (e) {
      console.error('[widget] setResizable failed (capability?):', e)
    }
  }, [pinned])

  const togglePin = useCallback(() => {
    setPinned((p) => {
      write(pinKey(id), p ? '0' : '1')
      return !p
    })
  }, [id])

  const setOpacity = useCallback(
    (v: number) => {
      setOpacityState(v)
      write(opacityKey(id), String(v))
    },
    [id],
  )

  const openMain = useCallback(
    (req?: OpenMainRequest | unknown) => {
      // Called straight from a button it receives the click event: no request then.
      const r = req && typeof req === 'object' && !('nativeEvent' in req) && !(req instanceof Event) ? (req as OpenMainRequest) : {}
      const view = r.view ?? ownView ?? widgetInfo(id)?.mainView
      const nav: Record<string, unknown> = { view, ts: Date.now() }
      if (r.date !== undefined) nav.date = r.date
      write('corvane-nav', JSON.stringify(nav))
      ;(async () => {
        const main = (await getAllWindows()).find((w) => w.label === 'main')
        if (!main) return
        await main.show()
        await main.unminimize()
        await main.setFocus()
      })().catch((e) => console.error('Failed to focus main window:', e))
    },
    [id, ownView],
  )

  return { pinned, togglePin, openMain, dragProps: pinned ? {} : { ...dragRegionProps }, opacity, setOpacity }
}

function HalfCircleIcon() {
  return (
    <svg width={15} height={15} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.7} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 3.5a8.5 8.5 0 0 1 0 17z" fill="currentColor" />
    </svg>
  )
}

function PinIcon({ filled }: { filled: boolean }) {
  return (
    <svg width={15} height={15} viewBox="0 0 24 24" fill={filled ? 'currentColor' : 'none'} stroke="currentColor" strokeWidth={1.7} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M9 3.5h6l-1 5 3.5 3.5H6.5L10 8.5z" />
      <path d="M12 12v8.5" />
    </svg>
  )
}

export interface WidgetHeaderButtonsProps {
  pinned: boolean
  onPin: () => void
  onOpen: () => void
  opacity: number
  onOpacity: (v: number) => void
  children?: ReactNode
}

export function WidgetHeaderButtons({ pinned, onPin, onOpen, opacity, onOpacity, children }: WidgetHeaderButtonsProps) {
  const { t } = useTranslation()
  const [popOpen, setPopOpen] = useState(false)
  return (
    <div className="widget-header-buttons">
      {children}
      <div className="widget-opacity-wrap">
        <button
          type="button"
          className="widget-pin"
          title={t('widget.transparency')}
          aria-label={t('widget.transparency')}
          onClick={() => setPopOpen((o) => !o)}
        >
          <HalfCircleIcon />
        </button>
        {popOpen && (
          <div className="widget-opacity-pop">
            <input
              type="range"
              min={0.4}
              max={1}
              step={0.05}
              value={opacity}
              onChange={(e) => onOpacity(Number(e.target.value))}
            />
          </div>
        )}
      </div>
      <button
        type="button"
        className={`widget-pin${pinned ? ' on' : ''}`}
        title={pinned ? t('widget.unpin') : t('widget.pin')}
        aria-label={pinned ? t('widget.unpin') : t('widget.pin')}
        onClick={onPin}
      >
        <PinIcon filled={pinned} />
      </button>
      <button type="button" className="widget-open-main" title={t('widget.open_main')} onClick={() => onOpen()}>
        ↗
      </button>
    </div>
  )
}

export interface WidgetFrameProps {
  id: WidgetId | string
  chrome: WidgetChrome
  title?: ReactNode
  headerExtra?: ReactNode
  className?: string
  children?: ReactNode
}

/** The glass panel, grip and header every widget view draws. */
export function WidgetFrame({ chrome, title, headerExtra, className, children }: WidgetFrameProps) {
  const { t } = useTranslation()
  const glass = ['widget-glass', chrome.pinned && 'locked', className].filter(Boolean).join(' ')
  return (
    <div className="widget-container">
      <div className={glass} {...chrome.dragProps} style={{ ['--widget-alpha' as string]: String(chrome.opacity) }}>
        <div className="widget-grip" {...chrome.dragProps} title={t('widget.drag_hint')} />
        <div className="widget-header" {...chrome.dragProps}>
          <div className="widget-title">{title}</div>
          <WidgetHeaderButtons
            pinned={chrome.pinned}
            onPin={chrome.togglePin}
            onOpen={() => chrome.openMain()}
            opacity={chrome.opacity}
            onOpacity={chrome.setOpacity}
          >
            {headerExtra}
          </WidgetHeaderButtons>
        </div>
        <div className="widget-body">{children}</div>
      </div>
    </div>
  )
}
