// Navigation rules of the main window: requests written by the widget
// windows, the module gate, and which module tabs the sidebar lists.
import { parseDateKey } from '../tasks/dateKey'
import { activeModuleIds, type ModuleRow } from './moduleStore'
import { isViewId, moduleOfView, tabModules, type TabModule, type ViewId } from './viewIds'

export const NAV_KEY = 'corvane-nav'

export type NavRequest = { kind: 'tasksAt'; date: string } | { kind: 'view'; view: ViewId }

/**
 * Reads a "corvane-nav" value. It comes from another window, so only the
 * seven view ids and a date that is a real date key are accepted; anything
 * else is dropped (an invalid date falls back to the view, if that is valid).
 */
export function parseNavRequest(value: string | null | undefined): NavRequest | null {
  if (!value) return null
  let parsed: unknown
  try {
    parsed = JSON.parse(value)
  } catch {
    return null
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null
  const { view, date } = parsed as { view?: unknown; date?: unknown }
  if (typeof date === 'string' && parseDateKey(date)) return { kind: 'tasksAt', date }
  if (isViewId(view)) return { kind: 'view', view }
  return null
}

/**
 * Where the module gate sends the user: nothing while the list is not loaded,
 * for "today" and "settings", or while the view's module is active; else the
 * first view of the sidebar order whose module is active, or "settings".
 */
export function gateRedirect(
  active: ViewId,
  modules: readonly ModuleRow[],
  loaded: boolean,
  sidebarOrder: readonly string[],
): ViewId | null {
  if (!loaded || active === 'settings' || active === 'today') return null
  const moduleId = moduleOfView(active)
  if (!moduleId) return null
  const running = activeModuleIds(modules)
  if (running.has(moduleId)) return null
  for (const id of sidebarOrder) {
    const m = moduleOfView(id)
    if (m && running.has(m) && isViewId(id)) return id
  }
  return 'settings'
}

/** The module tabs the sidebar lists, in the user's order. */
export function visibleTabs(
  sidebarOrder: readonly string[],
  hiddenTabs: readonly string[],
  modules: readonly ModuleRow[],
  loaded: boolean,
): TabModule[] {
  const running = activeModuleIds(modules)
  const out: TabModule[] = []
  for (const id of sidebarOrder) {
    const tab = tabModules.find((m) => m.tab === id)
    if (!tab || hiddenTabs.includes(id)) continue
    if (loaded && !running.has(tab.moduleId)) continue
    if (out.includes(tab)) continue
    out.push(tab)
  }
  return out
}
