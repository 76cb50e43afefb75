// The listener for play requests sent to the page as a window event, and the
// sound of schedule reminders, both played through playAlarm.
import { listen } from '../platform'
import { setScheduleSoundPlayer } from '../tasks/pageReminders'
import { alarmStore } from './alarmStore'
import { isAudioDataUrl } from './customSound'
import { playAlarm, type AlarmSound } from './playAlarm'

export const PLAY_REQUEST_EVENT = 'corvane:core:audio:play_request'

function first(obj: Record<string, unknown>, keys: string[]): unknown {
  for (const k of keys) if (obj[k] !== undefined && obj[k] !== null) return obj[k]
  return undefined
}

/** The four values of a play request; snake-case keys win over camel-case ones. */
export function readPlayRequest(payload: unknown): AlarmSound {
  const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>
  const soundId = first(p, ['sound_id', 'soundId'])
  const url = first(p, ['custom_data_url', 'customDataUrl'])
  const offset = first(p, ['custom_start_offset', 'customStartOffset'])
  return {
    soundId: typeof soundId === 'string' ? soundId : 'classic',
    volume: typeof p.volume === 'number' ? p.volume : 0.5,
    customDataUrl: isAudioDataUrl(url) ? url : undefined,
    customStartOffset: typeof offset === 'number' ? offset : undefined,
  }
}

let listening: 'no' | 'pending' | 'yes' = 'no'

export async function listenAudioPlayRequests(): Promise<void> {
  if (listening !== 'no') return
  listening = 'pending'
  try {
    await listen(PLAY_REQUEST_EVENT, (e) => void playAlarm(readPlayRequest(e.payload)))
    listening = 'yes'
  } catch (err) {
    listening = 'no'
    console.warn('[alarmSounds] daemon audio listener init failed:', err)
  }
}

/** A profile as the callers of playAlarm hand it over. */
export function profileSound(p: { soundId?: string; volume?: number; customDataUrl?: string; customStartOffset?: number }): AlarmSound {
  return {
    soundId: p.soundId || 'classic',
    volume: typeof p.volume === 'number' ? p.volume : 0.5,
    customDataUrl: isAudioDataUrl(p.customDataUrl) ? p.customDataUrl : undefined,
    customStartOffset: p.customStartOffset,
  }
}

/** Schedule reminders play the "scheduler" profile from here on. */
export function playSchedulerProfileForReminders(): void {
  setScheduleSoundPlayer(() => playAlarm(profileSound(alarmStore.getState().getProfile('scheduler'))))
}
