// The diary store: the page's copy of the diary module's entries and lock
// state. Edits show at once and are written through the bus. Saves of one
// date leave one at a time, each carrying the newest text typed meanwhile,
// so an older full text can never land after a newer one; a failed save puts
// back only its own entry, as it was last stored. The real password is never
// kept: a set password shows as a fixed mask.

import { createStore, type StoreApi } from 'zustand/vanilla'

export interface DiaryEntry {
  id: string
  date: string
  content: string
  mood?: string
  i18nKey?: string
  font?: string
}

export const PASSWORD_MASK = '••••••••'

export const FAILURE_TEXT = {
  hydrate: '다이어리 로딩 실패: ',
  upsert: '다이어리 저장 실패: ',
  setPassword: '패스워드 설정 실패: ',
  unlock: '잠금 해제 실패: ',
} as const

export interface DiaryStoreDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>
  toastError: (message: string) => void
  now?: () => number
  log?: Pick<Console, 'log' | 'error'>
}

export interface DiaryState {
  entries: DiaryEntry[]
  password: string | null
  isUnlocked: boolean
  _hydrated: boolean
  /** The text of the last failed load; the view offers a retry while it is set. */
  loadError: string | null
  _hydrate(): Promise<void>
  addOrUpdateEntry(date: string, content: string, mood?: string, font?: string): void
  getEntry(date: string): DiaryEntry | undefined
  /** Resolves true once the module has stored the change. */
  setPassword(password: string | null): Promise<boolean>
  setUnlocked(unlocked: boolean): void
  unlock(password: string): Promise<boolean>
  verifyPassword(password: string): Promise<boolean>
  /** Settles when every save of the date has been answered (tests, shutdown). */
  whenSaved(date?: string): Promise<void>
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  return String(err)
}

function readEntries(reply: unknown): DiaryEntry[] {
  if (!Array.isArray(reply)) throw new Error('unexpected reply to corvane.diary.list')
  return reply.filter(
    (e): e is DiaryEntry =>
      e !== null && typeof e === 'object' && typeof e.id === 'string' && typeof e.date === 'string' && typeof e.content === 'string',
  )
}

function readFlag(reply: unknown, key: string): boolean {
  if (reply === null || typeof reply !== 'object') throw new Error(`unexpected reply without '${key}'`)
  return (reply as Record<string, unknown>)[key] === true
}

interface Save {
  content: string
  mood?: string
  font?: string
}

/** One date's saves: the entry as last stored, the save on its way and the newest one waiting. */
interface DateQueue {
  stored: DiaryEntry | null
  inFlight: Promise<void> | null
  waiting: Save | null
}

function withoutUndefined(params: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const [k, v] of Object.entries(params)) if (v !== undefined) out[k] = v
  return out
}

export function createDiaryStore(deps: DiaryStoreDeps): StoreApi<DiaryState> {
  const log = deps.log ?? console
  const now = deps.now ?? Date.now
  const queues = new Map<string, DateQueue>()

  return createStore<DiaryState>()((set, get) => {
    const queueOf = (date: string): DateQueue => {
      let q = queues.get(date)
      if (!q) {
        q = { stored: get().entries.find((e) => e.date === date) ?? null, inFlight: null, waiting: null }
        queues.set(date, q)
      }
      return q
    }

    /** Puts the date's entry back as it was last stored (or takes it out). */
    const rollBack = (date: string, stored: DiaryEntry | null) =>
      set((s) => {
        const i = s.entries.findIndex((e) => e.date === date)
        if (i < 0) return stored ? { entries: [stored, ...s.entries] } : s
        const entries = s.entries.slice()
        if (stored) entries[i] = stored
        else entries.splice(i, 1)
        return { entries }
      })

    const drain = async (date: string, q: DateQueue): Promise<void> => {
      while (q.waiting) {
        const save = q.waiting
        q.waiting = null
        try {
          const reply = await deps.rpc(
            'corvane.diary.upsert',
            withoutUndefined({ date, content: save.content, mood: save.mood, font: save.font }),
          )
          const current = get().entries.find((e) => e.date === date)
          q.stored =
            reply && typeof reply === 'object' && typeof (reply as DiaryEntry).id === 'string'
              ? (reply as DiaryEntry)
              : (current ?? q.stored)
        } catch (err) {
          log.error('[diaryStore] upsert failed', errorText(err))
          deps.toastError(FAILURE_TEXT.upsert + errorText(err))
          // A newer save waiting to leave takes over what this one carried
          // beyond the text (a chosen font or mood), so that it sends the
          // whole entry the page shows; only when none waits is the entry
          // taken back to what is stored.
          const waiting = q.waiting as Save | null
          if (waiting) q.waiting = { ...waiting, mood: waiting.mood ?? save.mood, font: waiting.font ?? save.font }
          else rollBack(date, q.stored)
        }
      }
      q.inFlight = null
    }

    return {
      entries: [],
      password: null,
      isUnlocked: false,
      _hydrated: false,
      loadError: null,

      async _hydrate() {
        if (get()._hydrated) {
          log.log('[diaryStore] _hydrate skip (already hydrated)')
          return
        }
        try {
          const [list, has, unlocked] = await Promise.all([
            deps.rpc('corvane.diary.list', {}),
            deps.rpc('corvane.diary.has_password', {}),
            deps.rpc('corvane.diary.is_unlocked', {}),
          ])
          const entries = readEntries(list)
          const hasPassword = readFlag(has, 'has_password')
          const isUnlocked = readFlag(unlocked, 'unlocked')
          queues.clear()
          set({ entries, password: hasPassword ? PASSWORD_MASK : null, isUnlocked, _hydrated: true, loadError: null })
          log.log(`[diaryStore] hydrated ${entries.length} entries, hasPassword=${hasPassword}, unlocked=${isUnlocked}`)
        } catch (err) {
          log.error('[diaryStore] _hydrate failed', errorText(err))
          set({ loadError: errorText(err) })
          deps.toastError(FAILURE_TEXT.hydrate + errorText(err))
        }
      },

      addOrUpdateEntry(date, content, mood, font) {
        // Nothing is written over entries that were never read.
        if (!get()._hydrated) return
        const q = queueOf(date)
        set((s) => {
          const i = s.entries.findIndex((e) => e.date === date)
          if (i >= 0) {
            const old = s.entries[i]
            const next: DiaryEntry = {
              ...old,
              content,
              mood: mood ?? old.mood,
              font: font ?? old.font,
            }
            if (content !== old.content) delete next.i18nKey
            const entries = s.entries.slice()
            entries[i] = next
            return { entries }
          }
          const created: DiaryEntry = { id: String(now()), date, content, mood: mood ?? 'neutral' }
          if (font !== undefined) created.font = font
          return { entries: [created, ...s.entries] }
        })
        const before = q.waiting
        q.waiting = { content, mood: mood ?? before?.mood, font: font ?? before?.font }
        if (!q.inFlight) q.inFlight = drain(date, q)
      },

      getEntry(date) {
        return get().entries.find((e) => e.date === date)
      },

      async setPassword(password) {
        const before = get().password
        set({ password: password === null ? null : PASSWORD_MASK })
        try {
          await deps.rpc('corvane.diary.set_password', { password })
          set({ isUnlocked: true })
          return true
        } catch (err) {
          set({ password: before })
          deps.toastError(FAILURE_TEXT.setPassword + errorText(err))
          return false
        }
      },

      setUnlocked(unlocked) {
        set({ isUnlocked: unlocked })
        if (!unlocked) void deps.rpc('corvane.diary.lock', {}).catch(() => {})
      },

      async unlock(password) {
        try {
          const unlocked = readFlag(await deps.rpc('corvane.diary.unlock', { password }), 'unlocked')
          set({ isUnlocked: unlocked })
          return unlocked
        } catch (err) {
          log.error('[diaryStore] unlock failed', errorText(err))
          deps.toastError(FAILURE_TEXT.unlock + errorText(err))
          return false
        }
      },

      async verifyPassword(password) {
        try {
          return readFlag(await deps.rpc('corvane.diary.verify_password', { password }), 'ok')
        } catch (err) {
          log.error('[diaryStore] verifyPassword failed', errorText(err))
          return false
        }
      },

      async whenSaved(date) {
        const pending = date ? [queues.get(date)?.inFlight] : [...queues.values()].map((q) => q.inFlight)
        await Promise.all(pending.filter(Boolean))
      },
    }
  })
}
