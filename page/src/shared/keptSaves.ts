// Saves that had not reached their module when the program ended. A store
// whose save keeps failing (its module is off) writes what is still waiting
// here, in page storage, while the program quits, and reads it back at the
// next start: the text is shown and sent again, and each save is taken out
// of here once its module has stored it. Page storage lives in the web
// view's profile and survives the restart; what it holds is read as outside
// input, each store checking every record it finds.

export interface KeptSaves {
  /** The records kept by their key; an unreadable store of them reads as none. */
  read(): Record<string, unknown>
  /** Replaces what is kept; nothing to keep removes the item. */
  write(saves: Record<string, unknown>): void
}

export function keptSaves(
  key: string,
  storage: () => Storage | undefined = () => (typeof localStorage === 'undefined' ? undefined : localStorage),
  log: Pick<Console, 'error'> = console,
): KeptSaves {
  return {
    read() {
      let text: string | null | undefined
      try {
        text = storage()?.getItem(key)
      } catch (err) {
        log.error(`[keptSaves] ${key} could not be read`, err)
        return {}
      }
      if (!text) return {}
      try {
        const value: unknown = JSON.parse(text)
        if (value !== null && typeof value === 'object' && !Array.isArray(value)) return value as Record<string, unknown>
      } catch {
        // Reported below.
      }
      log.error(`[keptSaves] ${key} is not a record of saves; ignored`)
      return {}
    },

    write(saves) {
      try {
        if (Object.keys(saves).length === 0) storage()?.removeItem(key)
        else storage()?.setItem(key, JSON.stringify(saves))
      } catch (err) {
        log.error(`[keptSaves] ${key} could not be written`, err)
      }
    },
  }
}


/**
 * A store's side of its kept saves: which of them this start has taken in
 * and which are still in page storage, so each goes from there once stored.
 */
export interface KeptTracker {
  /**
   * Hands every kept save to `apply`, which answers whether it took it in
   * (false for one it cannot read); until this has run, `keep` leaves the
   * saves of the last quit where they are.
   */
  takeIn(apply: (key: string, value: unknown) => boolean): void
  /** The record's newest change has been stored (or the record is gone): its kept save goes. */
  stored(key: string): void
  /** Keeps these saves, not stored yet, in place of those kept before. */
  keep(saves: Record<string, unknown>): void
  /** Drops every kept save for good (the data was replaced). */
  drop(): void
}

export function keptTracker(kept: KeptSaves | undefined): KeptTracker {
  const keys = new Set<string>()
  let taken = false
  return {
    takeIn(apply) {
      for (const [key, value] of Object.entries(kept?.read() ?? {})) if (apply(key, value)) keys.add(key)
      taken = true
    },
    stored(key) {
      if (!kept || !keys.delete(key)) return
      const left = kept.read()
      delete left[key]
      kept.write(left)
    },
    keep(saves) {
      if (!kept) return
      const all = { ...(taken ? {} : kept.read()), ...saves }
      kept.write(all)
      keys.clear()
      for (const key of Object.keys(all)) keys.add(key)
    },
    drop() {
      keys.clear()
      kept?.write({})
    },
  }
}
