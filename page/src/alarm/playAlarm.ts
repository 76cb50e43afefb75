// Plays one alarm at a time in the main window. Sound ids the page does not
// know play the chime, so a profile written by an older or newer CORVANE
// still makes a sound.
import { alarmSounds, type ClipId } from "./sounds";

export interface AlarmSound {
  soundId: string;
  volume: number;
  customDataUrl?: string;
  customStartOffset?: number;
}

export const DEFAULT_PROFILE: AlarmSound = { soundId: "chime", volume: 0.5 };
export const CUSTOM_MAX_PLAY_MS = 2000;

export function normalizeSoundId(id: string | undefined | null): ClipId | "custom" {
  if (id === "custom") return "custom";
  return id && Object.prototype.hasOwnProperty.call(alarmSounds, id) ? (id as ClipId) : "chime";
}

let current: HTMLAudioElement | null = null;
let cutTimer: ReturnType<typeof setTimeout> | null = null;

function stopCurrent(): void {
  if (cutTimer !== null) clearTimeout(cutTimer);
  cutTimer = null;
  if (current) {
    current.pause();
    current = null;
  }
}

export async function playAlarm(sound: AlarmSound): Promise<void> {
  stopCurrent();
  const volume = Math.min(1, Math.max(0, Number.isFinite(sound.volume) ? sound.volume : DEFAULT_PROFILE.volume));
  const id = normalizeSoundId(sound.soundId);
  try {
    if (id === "custom") {
      if (!sound.customDataUrl) return;
      const audio = new Audio(sound.customDataUrl);
      audio.loop = true;
      audio.volume = volume;
      current = audio;
      await new Promise<void>((resolve) => {
        audio.addEventListener("loadedmetadata", () => resolve(), { once: true });
        audio.addEventListener("error", () => resolve(), { once: true });
      });
      const length = Number.isFinite(audio.duration) ? audio.duration : 0;
      audio.currentTime = Math.max(0, Math.min(sound.customStartOffset ?? 0, length - 0.1));
      cutTimer = setTimeout(stopCurrent, CUSTOM_MAX_PLAY_MS);
      await audio.play();
      return;
    }
    const audio = new Audio(alarmSounds[id]);
    audio.volume = volume;
    current = audio;
    await audio.play();
  } catch (e) {
    console.warn("[alarm] playback failed", e);
  }
}
