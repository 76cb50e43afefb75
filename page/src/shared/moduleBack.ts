// A module switched on again: stores whose saves failed while it was off
// send them at once instead of at their next retry.
const listeners = new Map<string, Set<() => void>>()

/** Calls `f` each time the module with this id has been switched on; gives the function that stops it. */
export function onModuleBack(id: string, f: () => void): () => void {
  let set = listeners.get(id)
  if (!set) listeners.set(id, (set = new Set()))
  set.add(f)
  return () => {
    set.delete(f)
  }
}

/** The module with this id has been switched on. */
export function moduleBack(id: string): void {
  for (const f of listeners.get(id) ?? []) f()
}
