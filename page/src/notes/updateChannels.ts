// Saves of one record at a time, each with the newest state. Typing sends
// one save per change, each with the whole text; sent side by side they
// could arrive out of order, and a failed one would roll back newer keys. So
// each record (a note, a diary date) has at most one save under way: changes
// made meanwhile are merged and sent, newest keys only, when it returns. A
// failed save keeps the newest local text, marks the record as not saved and
// is tried again, a while later each time; a new change tries at once, and
// so does every waiting save once the module is known to answer again.
//
// Both the note store and the diary store save through this, so a restore
// of a backup can hold and then cancel every save of the page in one place.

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
  /** A run of failures of the record begins (a retry that fails again says nothing). */
  failed(key: string, err: unknown): void
  /** The record's newest change has (not) reached the module. */
  markUnsaved(key: string, on: boolean): void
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
  failures: number
  cancelRetry?: () => void
  /** The run of saves under way, until the channel is idle again. */
  running?: Promise<void>
}

const defaultSchedule = (f: () => void, ms: number) => {
  const timer = setTimeout(f, ms)
  return () => clearTimeout(timer)
}

export function createUpdateChannels<P extends Patch>(deps: UpdateChannelsDeps<P>): UpdateChannels<P> {
  const schedule = deps.schedule ?? defaultSchedule
  const channels = new Map<string, Channel<P>>()
  let held = false
  let cancelled = false

  const close = (key: string, channel: Channel<P>) => {
    channel.busy = false
    channel.pending = null
    channel.sending = null
    if (channels.get(key) === channel) channels.delete(key)
    deps.markUnsaved(key, false)
  }

  /** The record is off the page: its save waits for it to come back, or goes with it. */
  const park = (key: string, channel: Channel<P>, patch: P) => {
    channel.busy = false
    channel.pending = { ...patch, ...(channel.pending ?? {}) }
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
      channel.pending = { ...patch, ...(channel.pending ?? {}) }
      return
    }
    channel.busy = true
    channel.sending = patch
    try {
      await deps.send(key, patch)
      channel.sending = null
      channel.failures = 0
      if (channel.pending) return send(key, channel)
      close(key, channel)
    } catch (err) {
      // Newer keys win over the failed ones; the text shown stays as it is.
      channel.pending = { ...patch, ...(channel.pending ?? {}) }
      channel.sending = null
      channel.busy = false
      if (cancelled) return
      if (channel.failures === 0) deps.failed(key, err)
      const delay = RETRY_DELAYS_MS[Math.min(channel.failures, RETRY_DELAYS_MS.length - 1)]
      channel.failures++
      deps.markUnsaved(key, true)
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
      channel.pending = { ...(channel.pending ?? {}), ...patch } as P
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
        if (c.sending || c.pending) out.push([key, { ...(c.sending ?? {}), ...(c.pending ?? {}) } as P])
      }
      return out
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
        if (!channel.busy) channels.delete(key)
      }
    },
  }
}
