// The dashboard, its views and their libraries (the rich-text editor among
// them) are most of the main page's code and none of it is drawn before the
// welcome screen is clicked, so they are a part of the page of their own: read
// and compiled once the welcome screen has painted, not before its first paint.
import type * as DashboardModule from './Dashboard'

export type DashboardPart = typeof DashboardModule

let loaded: DashboardPart | null = null
let loading: Promise<DashboardPart> | null = null

export function loadDashboard(): Promise<DashboardPart> {
  loading ??= import('./Dashboard').then(
    (part) => (loaded = part),
    (e: unknown) => {
      // A later call tries again.
      loading = null
      throw e
    },
  )
  return loading
}

/** The part once it has been read, else null. */
export function loadedDashboard(): DashboardPart | null {
  return loaded
}

// Reads the part once the page has shown its first text (the engine compiles
// the part's script on the page's own thread, so it waits for that paint and
// then for an idle moment), or at the first press of a pointer or key,
// whichever comes first.
export function loadDashboardAfterFirstPaint(): void {
  let started = false
  let observer: PerformanceObserver | null = null
  const start = () => {
    if (started) return
    started = true
    observer?.disconnect()
    window.removeEventListener('pointerdown', start, true)
    window.removeEventListener('keydown', start, true)
    void loadDashboard().catch((e: unknown) => console.error('[page] the dashboard failed to load:', e))
  }
  const atIdle = () => (typeof requestIdleCallback === 'function' ? requestIdleCallback(start, { timeout: 500 }) : setTimeout(start, 0))
  try {
    observer = new PerformanceObserver((list) => {
      if (list.getEntriesByName('first-contentful-paint').length > 0) atIdle()
    })
    observer.observe({ type: 'paint', buffered: true })
  } catch {
    atIdle()
  }
  window.addEventListener('pointerdown', start, true)
  window.addEventListener('keydown', start, true)
}
