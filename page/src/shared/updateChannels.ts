// Saves of one record at a time, each with the newest state. Typing sends
// one save per change, each with the whole text; sent side by side they
// could arrive out of order, and a failed one would roll back newer keys. So
// each record (a note, a diary date) has at most one save under way: changes
// made meanwhile are merged and sent, newest keys only, when it returns. A
// failed save keeps the newest local text, marks the record as not saved and
// is tried again, a while later each time; a new change tries at once, and
// so does every waiting save once the module is known to answer again.
//
// The note store and the diary store save through this, so a restore of a
// backup can hold and then cancel every save of the page in one place. The
// alarm store's profiles save through it too, one channel per profile, but
// take a failed save back instead (`onFailure: 'takeBack'`): the profile
// then shows what the sound module holds. The task store does not: a failed
// task call takes back the whole change of its action (../tasks/createTaskStore).

/** Waits before each new try of a failed save, then stays at the last. */
export const RETRY_DELAYS_MS = [1000, 3000, 10000, 30000] as const

export type Patch = Record<string, unknown>

export interface UpdateChannelsDeps<P extends Patch> {
  /** Sends the record's merged patch; settles with the module's answer. */
  send(key: string, patch: P): Promise<unknown>
  /** False while the record is not on the page. */
  exists(key: string): boolean
  /**
   * The record is off the page but may come back (its removal has not been
   * answered yet): its waiting save is kept for then. Otherwise the save goes
   * with the record.
   */
  mayReturn?(key: string): boolean
  /**
   * False while the record's save must not leave yet: it is kept and sent
   * at the next `wake`.
   */
  canSend?(key: string): boolean
  /**
   * A save failed. When saves are retried, only the first failure of a run
   * is told (a retry that fails again says nothing); when taken back, each is.
   */
  failed(key: string, err: unknown): void
  /** The record's newest change has (not) reached the module. */
  markUnsaved?(key: string, on: boolean): void
  /** A save has been stored: the keys it carried. */
  saved?(key: string, patch: P): void
  /**
   * What a failed save does: 'retry' (the default) keeps its keys, marks the
   * record as not saved and tries again, a while later each time; 'takeBack'
   * drops its keys, and the changes made meanwhile go next.
   */
  onFailure?: 'retry' | 'takeBack'
  /** Lays newer keys over older ones; a plain spread unless given. */
  merge?(older: P, newer: P): P
  /** Runs `f` after `ms`; gives a cancel function. */
  schedule?: (f: () => void, ms: number) => () => void
}

export interface UpdateChannels<P extends Patch> {
  /** Merges the patch into the record's next save and sends it unless one is under way. */
  update(key: string, patch: P): Promise<void>
  /**
   * Sends at once every save still waiting (a retry included) and settles
   * when each has been answered; true when there was any.
   */
  flush(): Promise<boolean>
  /** Settles when the saves under way (of one record, or of all) have been answered. */
  settled(key?: string): Promise<void>
  /** Settles when the save that carries the record's newest change has been answered, whichever way. */
  saving(key: string): Promise<void>
  /** Looks again at the saves kept for records off the page: sent when back, dropped when gone for good. */
  wake(): void
  /** The module answers again: every save waiting out a retry delay is sent at once. */
  resume(): void
  /**
   * Every record whose newest change has not been confirmed yet, with the
   * keys still to be stored (those of a save under way included).
   */
  waiting(): [string, P][]
  /**
   * Sends nothing more until `release`: retries are stopped, new changes wait
   * in their channel. Settles when the saves already under way have been
   * answered, so none of them is still on its way once it has.
   */
  hold(): Promise<void>
  /** Ends a hold: what waited is sent at once. */
  release(): void
  /** Forgets every waiting save and sends nothing more, for good (the page is about to reload). */
  cancel(): void
}

interface Channel<P> {
  /** A save is under way. */
  busy: boolean
  /** Keys changed since the save under way was sent (or since a failure). */
  pending: P | null
  /** The keys of the save under way. */
  sending: P | null
  /** Told when the save that carries the waiting keys, or the save under way, has been answered. */
  pendingAnswer?: Answer
  sendingAnswer?: Answer
  failures: number
  cancelRetry?: () => void
  /** The run of saves under way, until the channel is idle again. */
  running?: Promise<void>
}

interface Answer {
  promise: Promise<void>
  resolve: () => void
}

function answer(): Answer {
  let resolve!: () => void
  const promise = new Promise<void>((r) => (resolve = r))
  return { promise, resolve }
}

/** Tells whoever waits for the save under way that it has been answered. */
function answered<P>(channel: Channel<P>) {
  const waiting = channel.sendingAnswer
  channel.sendingAnswer = undefined
  waiting?.resolve()
}

const defaultSchedule = (f: () => void, ms: number) => {
  const timer = setTimeout(f, ms)
  return () => clearTimeout(timer)
}

export function createUpdateChannels<P extends Patch>(deps: UpdateChannelsDeps<P>): UpdateChannels<P> {
  const schedule = deps.schedule ?? defaultSchedule
  const merge = (older: P | null, newer: P | null): P =>
    deps.merge ? deps.merge(older ?? ({} as P), newer ?? ({} as P)) : ({ ...(older ?? {}), ...(newer ?? {}) } as P)
  const channels = new Map<string, Channel<P>>()
  let held = false
  let cancelled = false

  const close = (key: string, channel: Channel<P>) => {
    channel.busy = false
    channel.pending = null
    channel.sending = null
    // Nothing of it is left to be sent.
    channel.pendingAnswer?.resolve()
    channel.pendingAnswer = undefined
    answered(channel)
    if (channels.get(key) === channel) channels.delete(key)
    deps.markUnsaved?.(key, false)
  }

  /** The record is off the page: its save waits for it to come back, or goes with it. */
  const park = (key: string, channel: Channel<P>, patch: P) => {
    channel.busy = false
    channel.pending = merge(patch, channel.pending)
    if (!deps.mayReturn?.(key)) close(key, channel)
  }

  const start = (key: string, channel: Channel<P>): Promise<void> => {
    const run = send(key, channel)
    channel.running = run
    return run
  }

  const send = async (key: string, channel: Channel<P>): Promise<void> => {
    channel.cancelRetry?.()
    channel.cancelRetry = undefined
    if (held) {
      channel.busy = false
      return
    }
    const patch = channel.pending
    channel.pending = null
    if (!patch) return close(key, channel)
    if (!deps.exists(key)) return park(key, channel, patch)
    if (deps.canSend && !deps.canSend(key)) {
      channel.busy = false
      channel.pending = merge(patch, channel.pending)
      return
    }
    channel.busy = true
    channel.sending = patch
    channel.sendingAnswer = channel.pendingAnswer
    channel.pendingAnswer = undefined
    try {
      await deps.send(key, patch)
      channel.sending = null
      channel.failures = 0
      deps.saved?.(key, patch)
      answered(channel)
      if (channel.pending) return send(key, channel)
      close(key, channel)
    } catch (err) {
      channel.sending = null
      if (deps.onFailure === 'takeBack') {
        deps.failed(key, err)
        answered(channel)
        if (channel.pending && !cancelled) return send(key, channel)
        return close(key, channel)
      }
      answered(channel)
      // Newer keys win over the failed ones; the text shown stays as it is.
      channel.pending = merge(patch, channel.pending)
      channel.busy = false
      if (cancelled) return
      if (channel.failures === 0) deps.failed(key, err)
      const delay = RETRY_DELAYS_MS[Math.min(channel.failures, RETRY_DELAYS_MS.length - 1)]
      channel.failures++
      deps.markUnsaved?.(key, true)
      if (held) return
      channel.cancelRetry = schedule(() => {
        channel.cancelRetry = undefined
        if (!channel.busy) void start(key, channel)
      }, delay)
    }
  }

  const running = () => [...channels.values()].filter((c) => c.busy).map((c) => c.running)

  return {
    async update(key, patch) {
      if (cancelled) return
      let channel = channels.get(key)
      if (!channel) {
        channel = { busy: false, pending: null, sending: null, failures: 0 }
        channels.set(key, channel)
      }
      channel.pending = merge(channel.pending, patch)
      // A new change tries again at once instead of waiting out a retry delay.
      if (!channel.busy && !held) await start(key, channel)
    },

    async flush() {
      // A save kept for a record off the page is not waiting to be sent.
      const waiting = [...channels].filter(([key, c]) => c.busy || (c.pending && deps.exists(key)))
      if (waiting.length === 0 || cancelled) return false
      await Promise.all(waiting.map(([key, c]) => (c.busy ? c.running : held ? undefined : start(key, c))))
      return true
    },

    wake() {
      if (held) return
      for (const [key, channel] of channels) {
        if (channel.busy || channel.cancelRetry || !channel.pending) continue
        if (deps.exists(key)) void start(key, channel)
        else if (!deps.mayReturn?.(key)) close(key, channel)
      }
    },

    resume() {
      if (held || cancelled) return
      for (const [key, channel] of channels) {
        if (!channel.cancelRetry || channel.busy) continue
        channel.cancelRetry()
        channel.cancelRetry = undefined
        void start(key, channel)
      }
    },

    waiting() {
      const out: [string, P][] = []
      for (const [key, c] of channels) {
        if (c.sending || c.pending) out.push([key, merge(c.sending, c.pending)])
      }
      return out
    },

    saving(key) {
      const c = channels.get(key)
      if (c?.pending) return (c.pendingAnswer ??= answer()).promise
      if (c?.sending) return (c.sendingAnswer ??= answer()).promise
      return Promise.resolve()
    },

    async settled(key) {
      const channel = key === undefined ? undefined : channels.get(key)
      await Promise.all(key === undefined ? running() : channel?.busy ? [channel.running] : [])
    },

    async hold() {
      held = true
      for (const channel of channels.values()) {
        channel.cancelRetry?.()
        channel.cancelRetry = undefined
      }
      await Promise.all(running())
    },

    release() {
      if (cancelled || !held) return
      held = false
      for (const [key, channel] of channels) if (!channel.busy) void start(key, channel)
    },

    cancel() {
      cancelled = true
      held = true
      for (const [key, channel] of channels) {
        channel.cancelRetry?.()
        channel.cancelRetry = undefined
        channel.pending = null
        channel.pendingAnswer?.resolve()
        channel.pendingAnswer = undefined
        if (!channel.busy) channels.delete(key)
      }
    },
  }
}

/** What a store that saves through these channels offers the page around a quit, a module's return and a restore. */
export interface SaveControls {
  /**
   * Sends at once every save still waiting (a retry included) and settles
   * when each has been answered; true when there was any (the program's
   * quit waits on this). What is still not stored is kept for the next
   * start, before the sends and again after their answers.
   */
  flush(): Promise<boolean>
  /** The module answers again: saves waiting out a retry delay are sent at once. */
  resumeSaves(): void
  /** Holds every save back (a restore is under way); settles once none is on its way. */
  holdSaves(): Promise<void>
  /** Ends the hold: what waited is sent. */
  releaseSaves(): void
  /** Drops every waiting save and retry for good, kept ones too: the data was replaced and the page reloads. */
  cancelSaves(): void
}

/** `keep` writes the saves not stored yet where the next start finds them; `drop` forgets them. */
export function saveControls<P extends Patch>(channels: UpdateChannels<P>, kept: { keep(): void; drop(): void }): SaveControls {
  return {
    async flush() {
      kept.keep()
      const sent = await channels.flush()
      kept.keep()
      return sent
    },
    resumeSaves: () => channels.resume(),
    holdSaves: () => channels.hold(),
    releaseSaves: () => channels.release(),
    cancelSaves() {
      channels.cancel()
      kept.drop()
    },
  }
}
