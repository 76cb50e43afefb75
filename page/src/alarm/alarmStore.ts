// The two alarm profiles, "pomodoro" and "scheduler", as the sound module
// stores them; the store shows each change at once and saves it behind.
import { createStore, type StoreApi } from 'zustand/vanilla'
import { useStore } from 'zustand'
import { rpc } from '../shared/rpc'
import { createUpdateChannels } from '../shared/updateChannels'
import { errorText } from '../shared/errorText'
import { toast } from '../shared/toast'
import { useSettingsStore } from '../shared/settingsStore'
import { normalizeSoundId } from './playAlarm'

export type ProfileName = 'pomodoro' | 'scheduler'

export interface AlarmProfile {
  soundId: string
  volume: number
  customDataUrl?: string
  customName?: string
  customStartOffset?: number
}

export type ProfilePatch = {
  soundId?: string
  volume?: number
  customDataUrl?: string | null
  customName?: string | null
  customStartOffset?: number | null
}

export const DEFAULT_ALARM_PROFILE: AlarmProfile = { soundId: 'chime', volume: 0.5 }
export const SEEDED_FLAG_KEY = 'corvane-migrated-alarm-profiles'
const PROFILE_NAMES: readonly ProfileName[] = ['pomodoro', 'scheduler']
const OPTIONAL_KEYS = ['customDataUrl', 'customName', 'customStartOffset'] as const
type ProfileKey = keyof AlarmProfile

export function mergeProfilePatch(old: AlarmProfile, patch: ProfilePatch): AlarmProfile {
  const next: AlarmProfile = { ...old }
  if (typeof patch.soundId === 'string') next.soundId = patch.soundId
  if (typeof patch.volume === 'number') next.volume = patch.volume
  for (const k of OPTIONAL_KEYS) {
    if (!(k in patch)) continue
    const v = patch[k]
    if (v === null || v === undefined) delete next[k]
    else (next as unknown as Record<string, unknown>)[k] = v
  }
  return next
}

function touchedKeys(patch: ProfilePatch): ProfileKey[] {
  const keys: ProfileKey[] = []
  if (typeof patch.soundId === 'string') keys.push('soundId')
  if (typeof patch.volume === 'number') keys.push('volume')
  for (const k of OPTIONAL_KEYS) if (k in patch) keys.push(k)
  return keys
}

export interface AlarmState {
  profiles: Record<ProfileName, AlarmProfile>
  _hydrated: boolean
  _hydrate: () => Promise<void>
  getProfile: (name: string) => AlarmProfile
  setProfile: (name: ProfileName, patch: ProfilePatch) => Promise<void>
}

export interface AlarmDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>
  toastError: (message: string) => void
  log: Pick<Console, 'log' | 'error'>
}

function readProfile(reply: unknown): AlarmProfile {
  const r = (reply && typeof reply === 'object' ? reply : {}) as Record<string, unknown>
  const p: AlarmProfile = {
    soundId: normalizeSoundId(typeof r.soundId === 'string' ? r.soundId : undefined),
    volume: typeof r.volume === 'number' ? r.volume : DEFAULT_ALARM_PROFILE.volume,
  }
  if (typeof r.customDataUrl === 'string') p.customDataUrl = r.customDataUrl
  if (typeof r.customName === 'string') p.customName = r.customName
  if (typeof r.customStartOffset === 'number') p.customStartOffset = r.customStartOffset
  return p
}

/** Lays `later` over `patch`: its touched fields win, the others stay. */
function mergePatches(patch: ProfilePatch, later: ProfilePatch): ProfilePatch {
  const next: Record<string, unknown> = { ...patch }
  for (const key of touchedKeys(later)) next[key] = later[key]
  return next as ProfilePatch
}

// Each profile has at most one save under way (the page's update channels,
// one per profile): changes made meanwhile wait, merged, and go when it has
// been answered, so the module never holds two saves of a profile that it
// could take in either order. What is shown is what the module holds as far
// as the page knows, with the saves not yet answered laid over it; a failed
// save is taken back, not tried again, so it falls back, field by field, to
// what the module holds, except where a newer change waits.
export function createAlarmStore(deps: AlarmDeps): StoreApi<AlarmState> {
  let answered = 0
  /** What the module holds of each profile, as far as the page knows. */
  const held: Record<ProfileName, AlarmProfile> = { pomodoro: { ...DEFAULT_ALARM_PROFILE }, scheduler: { ...DEFAULT_ALARM_PROFILE } }
  /** When each field was last saved, counted in saves answered. */
  const savedAt: Record<ProfileName, Partial<Record<ProfileKey, number>>> = { pomodoro: {}, scheduler: {} }

  return createStore<AlarmState>()((set, get) => {
    const shown = (name: ProfileName) => {
      const unanswered = channels.waiting().find(([key]) => key === name)?.[1]
      return mergeProfilePatch(held[name], unanswered ?? {})
    }
    const show = (name: ProfileName) => set({ profiles: { ...get().profiles, [name]: shown(name) } })

    const channels = createUpdateChannels<ProfilePatch>({
      send: (name, patch) => deps.rpc('corvane.core.audio.set_profile', { name, patch }),
      exists: () => true,
      onFailure: 'takeBack',
      merge: mergePatches,
      saved: (key, patch) => {
        const name = key as ProfileName
        held[name] = mergeProfilePatch(held[name], patch)
        answered++
        for (const field of touchedKeys(patch)) savedAt[name][field] = answered
        show(name)
      },
      failed: (key, e) => {
        deps.toastError('알람 설정 저장 실패: ' + errorText(e))
        show(key as ProfileName)
      },
    })

    // The module answers a reading as of its request. A field saved since
    // then keeps what the save left; the others are what the reply says.
    const overReply = (name: ProfileName, reply: AlarmProfile, asked: number): AlarmProfile => {
      const since = (Object.keys(savedAt[name]) as ProfileKey[]).filter((key) => savedAt[name][key]! > asked)
      held[name] = mergeProfilePatch(reply, Object.fromEntries(since.map((key) => [key, held[name][key] ?? null])))
      return shown(name)
    }

    return {
      profiles: { pomodoro: { ...DEFAULT_ALARM_PROFILE }, scheduler: { ...DEFAULT_ALARM_PROFILE } },
      _hydrated: false,

      _hydrate: async () => {
        if (get()._hydrated) {
          deps.log.log('[alarmStore] _hydrate skip (already hydrated)')
          return
        }
        const asked = answered
        try {
          const [pomodoro, scheduler] = await Promise.all(
            PROFILE_NAMES.map((name) => deps.rpc('corvane.core.audio.get_profile', { name })),
          )
          const profiles = {
            pomodoro: overReply('pomodoro', readProfile(pomodoro), asked),
            scheduler: overReply('scheduler', readProfile(scheduler), asked),
          }
          set({ profiles, _hydrated: true })
          const p = (pomodoro ?? {}) as Record<string, unknown>
          const s = (scheduler ?? {}) as Record<string, unknown>
          deps.log.log(
            `[alarmStore] hydrated (pomodoro=${String(p.soundId)}/${String(p.volume)}, scheduler=${String(s.soundId)}/${String(s.volume)})`,
          )
        } catch (e) {
          deps.log.error('[alarmStore] _hydrate failed', e)
          deps.toastError('알람 설정 로딩 실패: ' + errorText(e))
        }
      },

      getProfile: (name) => {
        const p = (get().profiles as Record<string, AlarmProfile | undefined>)[name]
        return p ? p : { ...DEFAULT_ALARM_PROFILE }
      },

      // Settles when the save that carries the change has been answered.
      setProfile: (name, patch) => {
        void channels.update(name, patch)
        show(name)
        return channels.saving(name)
      },
    }
  })
}

export const alarmStore = createAlarmStore({
  rpc: (method, params) => rpc(method, params),
  toastError: (m) => toast.error(m),
  log: console,
})

export function useAlarmStore<T>(selector: (s: AlarmState) => T): T {
  return useStore(alarmStore, selector)
}

export interface SeedDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>
  storage: Pick<Storage, 'getItem' | 'setItem'>
  pomodoro: () => Record<string, unknown>
  notifications: () => Record<string, unknown>
  log: Pick<Console, 'log' | 'error'>
}

const pageSeedDeps = (): SeedDeps => ({
  rpc: (method, params) => rpc(method, params),
  storage: localStorage,
  pomodoro: () => useSettingsStore.getState().pomodoro as unknown as Record<string, unknown>,
  notifications: () => useSettingsStore.getState().notifications as unknown as Record<string, unknown>,
  log: console,
})

const orNull = <T,>(v: unknown, ok: (v: unknown) => v is T): T | null => (ok(v) ? v : null)
const isString = (v: unknown): v is string => typeof v === 'string' && v !== ''
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/**
 * Fills the sound module's two profiles from the older page settings, once.
 * Each name is looked at on its own, so a start that seeded only one of them
 * seeds the other next time instead of taking the table as done.
 */
export async function seedAlarmProfiles(deps: SeedDeps = pageSeedDeps()): Promise<void> {
  try {
    if (deps.storage.getItem(SEEDED_FLAG_KEY)) return
    const listed = await deps.rpc('corvane.core.audio.list_profiles', {})
    const present = new Set(Array.isArray(listed) ? listed.filter((n) => typeof n === 'string') : [])
    const mirror = deps.pomodoro() ?? {}
    const notif = deps.notifications() ?? {}
    const shared = {
      volume: isNumber(mirror.alarmVolume) ? mirror.alarmVolume : 0.5,
      customDataUrl: orNull(mirror.customAlarmDataUrl, isString),
      customName: orNull(mirror.customAlarmName, isString),
      customStartOffset: orNull(mirror.customAlarmStartOffset, isNumber),
    }
    const seeded: string[] = []
    if (!present.has('pomodoro')) {
      const soundId = isString(mirror.alarmSound) ? mirror.alarmSound : 'classic'
      await deps.rpc('corvane.core.audio.set_profile', { name: 'pomodoro', patch: { soundId, ...shared } })
      seeded.push('pomodoro')
    }
    if (!present.has('scheduler')) {
      const soundId = isString(notif.scheduleSoundId) ? notif.scheduleSoundId : 'classic'
      await deps.rpc('corvane.core.audio.set_profile', { name: 'scheduler', patch: { soundId, ...shared } })
      seeded.push('scheduler')
    }
    deps.storage.setItem(SEEDED_FLAG_KEY, '1')
    if (seeded.length > 0) deps.log.log(`[alarmStore] seeded ${seeded.join(' + ')} profiles from legacy settings`)
  } catch (e) {
    deps.log.error('[alarmStore] profile seeding failed', e)
  }
}
