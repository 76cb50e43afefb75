// The note store's journal: what the module has confirmed, and the local
// changes laid over it in order. Every action changes the page's lists at
// once; a failed call takes back its own change alone by laying the others
// over the confirmed lists again, so a note edited, made or deleted, or a
// folder added while another call was under way is kept when that call
// fails. The same holds for the first list, which can land seconds after the
// user began (thousands of notes): it becomes the confirmed lists, and the
// changes still standing are laid over it, so a late reply never undoes a
// change made after it was asked for.
import type { Folder, Note } from './noteTypes'

export interface Lists {
  notes: Note[]
  folders: Folder[]
}

/** A local change as a function of the lists, so it can be laid over other lists again. */
export type Change = (lists: Lists) => Lists

interface Entry {
  change: Change
  /** Its call has not answered yet. */
  pending: boolean
}

export interface Journal {
  /**
   * Makes a local change; gives what to call once its module call has
   * answered. A change without a call of its own (an edit, which is never
   * taken back) counts as answered at once.
   */
  record(change: Change, awaitsCall?: boolean): (ok: boolean) => void
  /** The module's whole lists: they become the confirmed lists; gives the page's lists over them. */
  rebase(lists: Lists): Lists
  /** A change's call has not answered yet: what it removed may still come back. */
  waiting(): boolean
}

/**
 * `read` and `write` are the page's lists. They always equal the confirmed
 * lists with every change still in the journal laid over them. `answered`
 * is told after each call's answer has been taken in.
 */
export function createJournal(read: () => Lists, write: (lists: Lists) => void, answered?: () => void): Journal {
  // Until the first list has landed the confirmed lists are the empty start,
  // and an answered change is kept to be laid over that list when it lands.
  let listed = false
  let base: Lists = { notes: [], folders: [] }
  let entries: Entry[] = []

  const replay = () => entries.reduce((lists, e) => e.change(lists), base)

  /** Takes the answered changes in front into the confirmed lists; `shown` is the page's lists. */
  const settle = (shown: Lists) => {
    if (!listed) return
    if (!entries.some((e) => e.pending)) {
      // Nothing is waiting: the page's lists are the confirmed ones.
      base = shown
      entries = []
      return
    }
    let answered = 0
    while (!entries[answered].pending) base = entries[answered++].change(base)
    if (answered > 0) entries = entries.slice(answered)
  }

  return {
    record(change, awaitsCall = true) {
      const entry: Entry = { change, pending: awaitsCall }
      entries.push(entry)
      write(change(read()))
      if (!awaitsCall) settle(read())
      return (ok) => {
        const at = entries.indexOf(entry)
        if (at < 0) return
        if (ok) entry.pending = false
        else {
          entries.splice(at, 1)
          write(replay())
        }
        settle(read())
        answered?.()
      }
    },

    rebase(lists) {
      listed = true
      base = lists
      const shown = replay()
      settle(shown)
      return shown
    },

    waiting: () => entries.some((e) => e.pending),
  }
}
