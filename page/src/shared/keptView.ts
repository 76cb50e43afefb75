// What a view kept built while hidden (app/KeptView) tells the stores its
// parts read. Hidden, the view follows a store only while the page is idle:
// a task added in the tasks view is drawn there at once, and the hidden
// calendar's month is drawn again afterwards, not in the same frame. On show
// it reads the store's state of that moment again.
import { createContext, useContext } from 'react'
import { createStore, type StoreApi } from 'zustand/vanilla'

export interface KeptViewState {
  shown: boolean
  /** Told after `shown` changed. */
  readonly onShownChange: Set<() => void>
  /** Run when the view is taken down. */
  readonly onDispose: Set<() => void>
  readonly copies: Map<StoreApi<unknown>, StoreApi<unknown>>
}

export const KeptViewContext = createContext<KeptViewState | null>(null)

export function createKeptViewState(shown: boolean): KeptViewState {
  return { shown, onShownChange: new Set(), onDispose: new Set(), copies: new Map() }
}

function whenIdle(run: () => void): () => void {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(run, { timeout: 1000 })
    return () => cancelIdleCallback(id)
  }
  const id = setTimeout(run, 50)
  return () => clearTimeout(id)
}

function followedCopy<S>(view: KeptViewState, store: StoreApi<S>): StoreApi<S> {
  const copy = createStore<S>(() => store.getState())
  let cancel: (() => void) | null = null
  const catchUp = () => {
    cancel?.()
    cancel = null
    const state = store.getState()
    if (copy.getState() !== state) copy.setState(state, true)
  }
  const offStore = store.subscribe(() => {
    if (view.shown) catchUp()
    else cancel ??= whenIdle(catchUp)
  })
  const onShown = () => {
    if (view.shown) catchUp()
  }
  view.onShownChange.add(onShown)
  view.onDispose.add(() => {
    offStore()
    cancel?.()
    view.onShownChange.delete(onShown)
  })
  return copy
}

/** The store as the view being drawn reads it: the store itself outside a kept view. */
export function useStoreOfView<S>(store: StoreApi<S>): StoreApi<S> {
  const view = useContext(KeptViewContext)
  if (!view) return store
  let copy = view.copies.get(store as StoreApi<unknown>) as StoreApi<S> | undefined
  if (!copy) {
    copy = followedCopy(view, store)
    view.copies.set(store as StoreApi<unknown>, copy as StoreApi<unknown>)
  }
  return copy
}
