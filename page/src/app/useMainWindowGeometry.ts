// Keeps the main window's inner size and outer position across starts.
import { useCallback, useEffect } from 'react'
import { getCurrentWindow, isCorvane } from '../platform'
import { useSettingsStore } from '../shared/settingsStore'

export const MIN_SAVED_WIDTH = 500
export const MIN_SAVED_HEIGHT = 360
export const MAX_POSITION = 30000
const SAVE_DELAY_MS = 500

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

export async function restoreMainWindowGeometry(): Promise<void> {
  const s = useSettingsStore.getState()
  const { width, height, x, y } = s.window
  try {
    if (!(isNum(width) && isNum(height) && width >= MIN_SAVED_WIDTH && height >= MIN_SAVED_HEIGHT)) {
      const rest = { ...s.window }
      delete rest.x
      delete rest.y
      useSettingsStore.setState({ window: { ...rest, width: 1000, height: 700 } })
      return
    }
    const win = getCurrentWindow()
    await win.setSize({ width, height })
    if (isNum(x) && isNum(y) && Math.abs(x) < MAX_POSITION && Math.abs(y) < MAX_POSITION) {
      await win.setPosition({ x, y })
    }
  } catch (e) {
    console.error('Failed to restore window size:', e)
  }
}

export async function saveMainWindowGeometry(): Promise<void> {
  try {
    const win = getCurrentWindow()
    if (await win.isMinimized()) return
    const size = await win.innerSize()
    const pos = await win.outerPosition()
    if (size.width < MIN_SAVED_WIDTH || size.height < MIN_SAVED_HEIGHT) return
    useSettingsStore.getState().setWindowSettings({ width: size.width, height: size.height, x: pos.x, y: pos.y })
  } catch (e) {
    console.error('Failed to save window size:', e)
  }
}

export function useMainWindowGeometry(): () => Promise<void> {
  useEffect(() => {
    if (!isCorvane()) return
    void restoreMainWindowGeometry()
    let gone = false
    const offs: (() => void)[] = []
    const timers: Record<'resize' | 'move', ReturnType<typeof setTimeout> | undefined> = { resize: undefined, move: undefined }
    const schedule = (kind: 'resize' | 'move') => {
      if (timers[kind]) clearTimeout(timers[kind])
      timers[kind] = setTimeout(() => void saveMainWindowGeometry(), SAVE_DELAY_MS)
    }
    const keep = (off: () => void) => (gone ? off() : offs.push(off))
    let win
    try {
      win = getCurrentWindow()
    } catch {
      return
    }
    win.onResized(() => schedule('resize')).then(keep, (e) => console.error('Failed to setup resize listener:', e))
    win.onMoved(() => schedule('move')).then(keep, (e) => console.error('Failed to setup move listener:', e))
    return () => {
      gone = true
      offs.forEach((off) => off())
      if (timers.resize) clearTimeout(timers.resize)
      if (timers.move) clearTimeout(timers.move)
    }
  }, [])
  return useCallback(() => saveMainWindowGeometry(), [])
}
