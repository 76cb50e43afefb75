// Ids of records this window creates, and the value of the cross-window ping.
//
// An id made from the clock alone collides when two records are created in
// one millisecond, or in two windows at once, and the todo module's create
// would then silently replace the first record. Ids here start with the
// creation instant (so they still sort by creation within a window), never
// repeat or go backwards in one window, and carry a tag unique to this
// window so two windows cannot produce the same text.

function randomTag(): string {
  const bytes = new Uint8Array(6);
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

export interface IdSource {
  next(): string;
  readonly tag: string;
}

export function createIdSource(now: () => number = Date.now, tag: string = randomTag()): IdSource {
  let last = -Infinity;
  return {
    tag,
    next() {
      const t = Math.max(Math.floor(now()), last + 1);
      last = t;
      return `${t}-${tag}`;
    },
  };
}

const windowIds = createIdSource();

/** A fresh record id, unique to this window and increasing. */
export function newRecordId(): string {
  return windowIds.next();
}

export const TASK_SYNC_KEY = 'corvane-task-sync';

/**
 * A sync value that differs from every earlier one: the other windows only
 * hear a storage write that changes the value, so two pings in one
 * millisecond must not write the same text.
 */
export function createPingValueSource(now: () => number = Date.now, tag: string = windowIds.tag): () => string {
  let seq = 0;
  return () => `${Math.floor(now())}-${tag}-${++seq}`;
}
