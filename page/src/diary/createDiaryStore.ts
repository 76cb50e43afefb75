// The diary store: the page's copy of the diary module's entries and lock
// state. Edits show at once and are written through the bus. Saves of one
// date leave one at a time, each carrying the newest text typed meanwhile,
// so an older full text can never land after a newer one. A failed save
// keeps what was typed, marks the date as not saved and is tried again, as
// a note's edit is (the same update channel); taking the entry back would
// lose the text for good once the editor closes. A save still not stored
// when the program quits is kept in page storage and shown and sent again at
// the next start. The real password is never kept: a set password shows as
// a fixed mask.

import { createStore, type StoreApi } from 'zustand/vanilla'
import { createUpdateChannels, saveControls, type SaveControls } from '../shared/updateChannels'
import { errorText } from '../shared/errorText'
import { keptTracker, type KeptSaves } from '../shared/keptSaves'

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
  /** Runs `f` after `ms`; gives a cancel function. */
  schedule?: (f: () => void, ms: number) => () => void
  log?: Pick<Console, 'log' | 'error'>
  /** Where saves still not stored when the program quits are kept for the next start. */
  kept?: KeptSaves
}

export interface DiaryState extends SaveControls {
  entries: DiaryEntry[]
  password: string | null
  isUnlocked: boolean
  _hydrated: boolean
  /** The text of the last failed load; the view offers a retry while it is set. */
  loadError: string | null
  /** Dates whose newest text has not reached the diary module yet. */
  unsaved: Record<string, true>
  _hydrate(): Promise<void>
  addOrUpdateEntry(date: string, content: string, mood?: string, font?: string): void
  getEntry(date: string): DiaryEntry | undefined
  /** Resolves true once the module has stored the change. */
  setPassword(password: string | null): Promise<boolean>
  setUnlocked(unlocked: boolean): void
  unlock(password: string): Promise<boolean>
  verifyPassword(password: string): Promise<boolean>
  /** Settles when every save of the date under way has been answered (tests). */
  whenSaved(date?: string): Promise<void>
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

/** What one save of a date carries: the newest text, and a mood or font when one was chosen. */
type Save = { content: string; mood?: string; font?: string }

/** A save kept over a quit as read back from page storage, or null when it is not one. */
function readKeptSave(value: unknown): Save | null {
  if (value === null || typeof value !== 'object') return null
  const { content, mood, font } = value as Record<string, unknown>
  if (typeof content !== 'string') return null
  if (mood !== undefined && typeof mood !== 'string') return null
  if (font !== undefined && typeof font !== 'string') return null
  const save: Save = { content }
  if (mood !== undefined) save.mood = mood
  if (font !== undefined) save.font = font
  return save
}

/** The entries with a save laid over the entry of its date, or a new entry made for it. */
function withSave(entries: DiaryEntry[], date: string, save: Save, newId: () => string): DiaryEntry[] {
  const i = entries.findIndex((e) => e.date === date)
  if (i >= 0) {
    const old = entries[i]
    const next: DiaryEntry = { ...old, content: save.content, mood: save.mood ?? old.mood, font: save.font ?? old.font }
    if (save.content !== old.content) delete next.i18nKey
    const out = entries.slice()
    out[i] = next
    return out
  }
  const created: DiaryEntry = { id: newId(), date, content: save.content, mood: save.mood ?? 'neutral' }
  if (save.font !== undefined) created.font = save.font
  return [created, ...entries]
}

export function createDiaryStore(deps: DiaryStoreDeps): StoreApi<DiaryState> {
  const log = deps.log ?? console
  const now = deps.now ?? Date.now
  /** The saves kept at the last quit, taken in by the first load that succeeds. */
  const kept = keptTracker(deps.kept)

  return createStore<DiaryState>()((set, get) => {
    // Any answer of the diary module means it is there: what waits for a retry goes now.
    const rpc: DiaryStoreDeps['rpc'] = async (method, params) => {
      const reply = await deps.rpc(method, params)
      channels.resume()
      return reply
    }

    /** Writes every save not confirmed yet to page storage, so a quit cannot lose it. */
    const keepUnsaved = () => kept.keep(Object.fromEntries(channels.waiting()))

    const channels = createUpdateChannels<Save>({
      send: (date, save) => rpc('corvane.diary.upsert', { date, ...save }),
      exists: () => true,
      failed: (_date, err) => {
        log.error('[diaryStore] upsert failed', errorText(err))
        deps.toastError(FAILURE_TEXT.upsert + errorText(err))
      },
      markUnsaved: (date, on) => {
        if (!on) kept.stored(date)
        set((s) => {
          if (!!s.unsaved[date] === on) return s
          const unsaved = { ...s.unsaved }
          if (on) unsaved[date] = true
          else delete unsaved[date]
          return { unsaved }
        })
      },
      schedule: deps.schedule,
    })

    return {
      entries: [],
      password: null,
      isUnlocked: false,
      _hydrated: false,
      loadError: null,
      unsaved: {},

      async _hydrate() {
        if (get()._hydrated) {
          log.log('[diaryStore] _hydrate skip (already hydrated)')
          return
        }
        try {
          const [list, has, unlocked] = await Promise.all([
            rpc('corvane.diary.list', {}),
            rpc('corvane.diary.has_password', {}),
            rpc('corvane.diary.is_unlocked', {}),
          ])
          let entries = readEntries(list)
          const hasPassword = readFlag(has, 'has_password')
          const isUnlocked = readFlag(unlocked, 'unlocked')
          // Saves kept at the last quit are shown at once and sent again.
          const saves: [string, Save][] = []
          kept.takeIn((date, value) => {
            const save = readKeptSave(value)
            if (!save) {
              log.error(`[diaryStore] kept save of ${date} unreadable; ignored`)
              return false
            }
            entries = withSave(entries, date, save, () => String(now()))
            saves.push([date, save])
            return true
          })
          set({ entries, password: hasPassword ? PASSWORD_MASK : null, isUnlocked, _hydrated: true, loadError: null })
          log.log(`[diaryStore] hydrated ${entries.length} entries, hasPassword=${hasPassword}, unlocked=${isUnlocked}`)
          for (const [date, save] of saves) void channels.update(date, save)
        } catch (err) {
          log.error('[diaryStore] _hydrate failed', errorText(err))
          set({ loadError: errorText(err) })
          deps.toastError(FAILURE_TEXT.hydrate + errorText(err))
        }
      },

      addOrUpdateEntry(date, content, mood, font) {
        // Nothing is written over entries that were never read.
        if (!get()._hydrated) return
        // Keys left out are not sent: a mood or font chosen earlier stays in the merged save.
        const save: Save = { content }
        if (mood !== undefined) save.mood = mood
        if (font !== undefined) save.font = font
        set((s) => ({ entries: withSave(s.entries, date, save, () => String(now())) }))
        void channels.update(date, save)
      },

      getEntry(date) {
        return get().entries.find((e) => e.date === date)
      },

      async setPassword(password) {
        const before = get().password
        set({ password: password === null ? null : PASSWORD_MASK })
        try {
          await rpc('corvane.diary.set_password', { password })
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
        if (!unlocked) void rpc('corvane.diary.lock', {}).catch(() => {})
      },

      async unlock(password) {
        try {
          const unlocked = readFlag(await rpc('corvane.diary.unlock', { password }), 'unlocked')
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
          return readFlag(await rpc('corvane.diary.verify_password', { password }), 'ok')
        } catch (err) {
          log.error('[diaryStore] verifyPassword failed', errorText(err))
          return false
        }
      },

      whenSaved: (date) => channels.settled(date),
      // A restore replaces the data: nothing typed before it is sent, now or at the next start.
      ...saveControls(channels, { keep: keepUnsaved, drop: () => kept.drop() }),
    }
  })
}
