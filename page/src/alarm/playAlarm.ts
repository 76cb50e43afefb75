// Plays one alarm at a time in the main window. Sound ids the page does not
// know play the chime, so a profile written by an older or newer CORVANE
// still makes a sound.
//
// The clips go through Web Audio rather than an audio element: the engine's
// media pipeline rejects Ogg Vorbis files that its audio decoder reads fine.
// Every call to playAlarm or stopAlarm silences whatever an earlier call
// started, including a clip still being decoded, while a custom sound's cut
// belongs to its own source and so never stops a newer alarm.
import { isAudioDataUrl } from "./customSound";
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

interface Playing {
  source: AudioBufferSourceNode;
  gain: GainNode;
}

let context: AudioContext | null = null;
let playing: Playing[] = [];
// Bumped by every play and stop, so a call that is still decoding when a newer
// one arrives plays nothing.
let generation = 0;
const clipCache = new Map<ClipId, Promise<AudioBuffer>>();
// Only the last custom sound is kept decoded: custom sounds are whole files
// carried as data URLs and the user may try many.
let customCache: { url: string; buffer: Promise<AudioBuffer> } | null = null;

function audioContext(): AudioContext {
  if (!context) context = new AudioContext();
  return context;
}

function clampVolume(volume: number): number {
  return Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : DEFAULT_PROFILE.volume));
}

// A data URL is read here rather than fetched: the page's content policy
// allows fetches of its own files only.
function dataUrlBytes(url: string): ArrayBuffer {
  const comma = url.indexOf(",");
  if (!url.startsWith("data:") || comma < 0) throw new Error("not a data URL");
  const header = url.slice(5, comma);
  const body = url.slice(comma + 1);
  const text = /;base64$/i.test(header)
    ? atob(body.replace(/\s+/g, ""))
    : body.replace(/%([0-9a-f]{2})/gi, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}

async function fileBytes(url: string): Promise<ArrayBuffer> {
  const reply = await fetch(url);
  if (!reply.ok) throw new Error(`sound file answered ${reply.status}`);
  return reply.arrayBuffer();
}

function decoded(load: () => Promise<ArrayBuffer>): Promise<AudioBuffer> {
  return load().then((bytes) => audioContext().decodeAudioData(bytes));
}

function clipBuffer(id: ClipId): Promise<AudioBuffer> {
  let buffer = clipCache.get(id);
  if (!buffer) {
    buffer = decoded(() => fileBytes(alarmSounds[id]));
    clipCache.set(id, buffer);
    // A failed load is tried again next time rather than remembered.
    buffer.catch(() => clipCache.delete(id));
  }
  return buffer;
}

function customBuffer(url: string): Promise<AudioBuffer> {
  if (customCache?.url !== url) {
    const buffer = decoded(async () => dataUrlBytes(url));
    const entry = { url, buffer };
    customCache = entry;
    buffer.catch(() => {
      if (customCache === entry) customCache = null;
    });
  }
  return customCache!.buffer;
}

function silence(): void {
  const stopping = playing;
  playing = [];
  for (const { source, gain } of stopping) {
    try {
      source.stop();
    } catch {
      // never started or already stopped
    }
    source.disconnect();
    gain.disconnect();
  }
}

// Stops every alarm sound, also one whose clip is still loading.
export function stopAlarm(): void {
  generation += 1;
  silence();
}

export async function playAlarm(sound: AlarmSound): Promise<void> {
  stopAlarm();
  const mine = generation;
  const volume = clampVolume(sound.volume);
  const id = normalizeSoundId(sound.soundId);
  try {
    // Only the user's own file, carried as a data:audio URL, plays as a custom
    // sound: an address restored from a backup never reaches the network or disk.
    if (id === "custom" && !isAudioDataUrl(sound.customDataUrl)) return;
    const buffer = await (id === "custom" ? customBuffer(sound.customDataUrl!) : clipBuffer(id));
    if (mine !== generation) return;
    const ctx = audioContext();
    if (ctx.state === "suspended") void ctx.resume();
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    const gain = ctx.createGain();
    gain.gain.value = volume;
    source.connect(gain);
    gain.connect(ctx.destination);
    const entry: Playing = { source, gain };
    playing.push(entry);
    source.addEventListener("ended", () => {
      playing = playing.filter((p) => p !== entry);
      source.disconnect();
      gain.disconnect();
    });
    if (id === "custom") {
      source.loop = true;
      const offset = Math.max(0, Math.min(Number(sound.customStartOffset) || 0, buffer.duration - 0.1));
      source.start(0, offset);
      source.stop(ctx.currentTime + CUSTOM_MAX_PLAY_MS / 1000);
    } else {
      source.start();
    }
  } catch (e) {
    console.warn("[alarm] playback failed", e);
  }
}
