// The page's waiting saves around a restore. A restore replaces every note
// and diary entry, and the page reloads after it: a save of text typed
// before it, still waiting for its retry, would otherwise land on the
// restored data. So every waiting save is sent before the restore is asked
// for, saves are held while it runs, and once it has committed they are
// dropped; a restore that did not happen lets them go on.
import { diaryStore } from '../diary/diaryStore'
import { noteStore } from '../notes/noteStore'
import { flushBeforeQuit } from '../platform'

/** Sends every save still waiting, as the program's quit does, and settles when each was answered. */
export function sendWaitingSaves(): Promise<void> {
  return flushBeforeQuit()
}

export interface HeldSaves {
  /** The restore did not happen: what waited is sent. */
  release(): void
  /** The restore committed: nothing typed before it is sent any more. */
  cancel(): void
}

/** Holds every note and diary save; settles once none is on its way. */
export async function holdSaves(): Promise<HeldSaves> {
  await Promise.all([noteStore.getState().holdSaves(), diaryStore.getState().holdSaves()])
  return {
    release() {
      noteStore.getState().releaseSaves()
      diaryStore.getState().releaseSaves()
    },
    cancel() {
      noteStore.getState().cancelSaves()
      diaryStore.getState().cancelSaves()
    },
  }
}
