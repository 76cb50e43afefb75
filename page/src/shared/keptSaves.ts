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

