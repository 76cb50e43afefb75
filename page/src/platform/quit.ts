// Saves that must reach native code before the program ends. When the user
// quits (tray, installer, a termination signal), the native side tells each
// page that listens and waits, for a moment at most, for its answer before it
// stops the modules. A page answers once every flush registered here has
// settled, so an edit typed just before Quit is stored, not lost.
//
//   const stop = onBeforeQuit(() => store.getState().flush())
//
// A flush may return a promise. A flush that resolves to `true` did work
// that may have handed new saves to other flushes (an editor pushing its last
// change into a store): every flush is then run once more.
import { isCorvane } from './core';
import { emit, listen } from './event';

export const BEFORE_QUIT_EVENT = 'corvane://before-quit';
export const QUIT_READY_EVENT = 'corvane://quit-ready';

export type Flush = () => unknown;

const MAX_ROUNDS = 4;
const flushes = new Set<Flush>();
let listening = false;

/** Runs every registered flush until none reports more work; never rejects. */
export async function flushBeforeQuit(): Promise<void> {
  for (let round = 0; round < MAX_ROUNDS; round++) {
    const results = await Promise.allSettled([...flushes].map((f) => Promise.resolve().then(f)));
    if (!results.some((r) => r.status === 'fulfilled' && r.value === true)) return;
  }
}

async function answerBeforeQuit(): Promise<void> {
  try {
    await flushBeforeQuit();
  } finally {
    await emit(QUIT_READY_EVENT).catch(() => {});
  }
}

/** Registers a flush to run before the program quits; gives the function that removes it. */
export function onBeforeQuit(flush: Flush): () => void {
  flushes.add(flush);
  if (!listening && isCorvane()) {
    listening = true;
    listen(BEFORE_QUIT_EVENT, () => void answerBeforeQuit()).catch(() => {
      listening = false;
    });
  }
  return () => {
    flushes.delete(flush);
  };
}
