// A view that stays built while another one is shown, so coming back to it
// only shows it again. The calendar month and a day of a long task list are
// a thousand elements or more each; building them anew took a visit from the
// click to its first frame through the whole page lifecycle, and at 10,000
// tasks that alone came close to the time a tab may take.
//
// While hidden the view is skipped by the engine: not drawn, not in the
// accessibility tree, not reachable by Tab or the pointer, and its style and
// layout are kept as they were. A view in which the user did anything is not
// kept (the dashboard builds a new one), so each visit still opens the way a
// new view does.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { createKeptViewState, KeptViewContext } from '../shared/keptView'

// Everything by which a user can change what a view holds or where it stands.
const USER_EVENTS = [
  'pointerdown',
  'mousedown',
  'touchstart',
  'click',
  'dblclick',
  'contextmenu',
  'keydown',
  'input',
  'compositionstart',
  'wheel',
  'scroll',
  'focusin',
  'dragstart',
  'drop',
] as const

export interface KeptViewProps {
  shown: boolean
  /** Called when the user acts in the view while it is shown. */
  onUsed: () => void
  /** What the view is built from besides the stores: a new value builds it again. */
  buildKey: string
  render: () => ReactNode
}

function KeptViewInner({ shown, onUsed, buildKey, render }: KeptViewProps) {
  const box = useRef<HTMLDivElement>(null)
  const used = useRef(onUsed)
  used.current = onUsed
  // The same element as long as the build key stays, so showing or hiding the
  // view does not draw it again: it follows its stores on its own.
  const built = useRef<{ key: string; content: ReactNode } | null>(null)
  if (built.current?.key !== buildKey) built.current = { key: buildKey, content: render() }
  const content = built.current.content

  // Read by the stores' hooks of the view's parts; told of a change before
  // the frame is drawn, so a view shown reads the stores as they are.
  const [state] = useState(() => createKeptViewState(shown))
  useLayoutEffect(() => {
    if (state.shown === shown) return
    state.shown = shown
    for (const told of [...state.onShownChange]) told()
  }, [state, shown])
  useEffect(
    () => () => {
      for (const dispose of [...state.onDispose]) dispose()
    },
    [state],
  )

  useEffect(() => {
    const el = box.current
    if (!el || !shown) return
    const mark = () => used.current()
    for (const type of USER_EVENTS) el.addEventListener(type, mark, { capture: true, passive: true })
    return () => {
      for (const type of USER_EVENTS) el.removeEventListener(type, mark, { capture: true })
    }
  }, [shown])

  // What changes while the view is hidden (its first drawing, a task changed
  // elsewhere, the window's size) has its style and layout worked out while
  // the page is idle, so that showing it does not have to. A view never shown
  // has besides never been through the engine's steps between layout and
  // paint (its layers' compositing inputs, first of all), which its first
  // visit paid for in the frame that showed it: once settled, it goes through
  // one frame hidden by visibility instead of skipped, still out of sight and
  // of the pointer's, Tab's and the accessibility tree's reach.
  const everShown = useRef(shown)
  if (shown) everShown.current = true
  const warmed = useRef(false)
  useLayoutEffect(() => {
    const el = box.current
    if (!el || shown || typeof requestIdleCallback !== 'function') return
    let pending = 0
    let frame = 0
    const unwarm = () => {
      if (frame !== 0) cancelAnimationFrame(frame)
      frame = 0
      el.style.removeProperty('content-visibility')
      el.style.removeProperty('visibility')
    }
    const warm = () => {
      warmed.current = true
      el.style.setProperty('visibility', 'hidden')
      el.style.setProperty('content-visibility', 'visible')
      // Taken off in the frame after the one that went through the view.
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(unwarm)
      })
    }
    const settle = () => {
      pending = 0
      const first = el.firstElementChild as HTMLElement | null
      void first?.offsetHeight
      if (!everShown.current && !warmed.current && typeof requestAnimationFrame === 'function') warm()
    }
    const schedule = () => {
      if (pending === 0) pending = requestIdleCallback(settle, { timeout: 1000 })
    }
    schedule()
    const changed = new MutationObserver(schedule)
    changed.observe(el, { subtree: true, childList: true, attributes: true, characterData: true })
    const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : null
    resized?.observe(el)
    return () => {
      changed.disconnect()
      resized?.disconnect()
      if (pending !== 0) cancelIdleCallback(pending)
      unwarm()
    }
  }, [shown])

  return (
    <div ref={box} className={`dashboard-content kept-view${shown ? ' oru-fade-in' : ' kept-hidden'}`}>
      <KeptViewContext.Provider value={state}>{content}</KeptViewContext.Provider>
    </div>
  )
}

/** Drawn again only when it is shown or hidden or its build key changes, not with every drawing of the dashboard. */
export const KeptView = memo(KeptViewInner, (a, b) => a.shown === b.shown && a.buildKey === b.buildKey)
