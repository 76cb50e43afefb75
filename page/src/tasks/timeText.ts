// Times of day as "HH:MM" text and minutes of the day (0..1439).

const TIME_TEXT = /^(\d{1,2}):(\d{2})$/;

/** Minutes of the day for "H:MM" or "HH:MM" (trimmed), else null. */
export function parseTimeText(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const m = TIME_TEXT.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return null;
  return h * 60 + min;
}

/** Two-digit hours and minutes; wraps into one day (-15 gives "23:45"). */
export function formatMinutes(minutes: number): string {
  const whole = Math.round(minutes);
  const m = ((whole % 1440) + 1440) % 1440;
  const h = Math.floor(m / 60);
  const mm = m % 60;
  return `${h < 10 ? '0' : ''}${h}:${mm < 10 ? '0' : ''}${mm}`;
}

/** "9:05" becomes "09:05"; text that is no time gives the fallback. */
export function normalizeTimeText(text: unknown, fallback = '09:00'): string {
  const m = parseTimeText(text ?? '');
  return m === null ? fallback : formatMinutes(m);
}

/** The time plus some minutes, wrapping past midnight; "09:00" when the text is no time. */
export function timePlusMinutes(text: unknown, minutes = 60): string {
  const base = parseTimeText(text) ?? 540;
  return formatMinutes(base + minutes);
}

export type DayHalf = 'AM' | 'PM';

/** A typed time read in the given half of the day: "930" in PM is 21:30. */
export function parseTypedTime(text: string, half: DayHalf): number | null {
  const digits = (text.match(/\d/g) ?? []).slice(0, 4).join('');
  if (digits.length === 0) return null;
  let hours: number;
  let minutes: number;
  if (digits.length <= 2) {
    hours = Number(digits);
    minutes = 0;
  } else {
    hours = Number(digits.slice(0, digits.length - 2));
    minutes = Number(digits.slice(-2));
  }
  if (hours > 23 || minutes > 59) return null;
  if (hours >= 1 && hours <= 12) hours = (hours % 12) + (half === 'PM' ? 12 : 0);
  return hours * 60 + minutes;
}

export interface TwelveHour {
  hour: number; // 1..12
  minutes: string; // two digits
  half: DayHalf;
}

export function toTwelveHour(minutesOfDay: number): TwelveHour {
  const h = Math.floor(minutesOfDay / 60);
  const m = minutesOfDay % 60;
  return { hour: ((h + 11) % 12) + 1, minutes: m < 10 ? `0${m}` : String(m), half: h >= 12 ? 'PM' : 'AM' };
}

/** Held to one day without wrapping, as the pickers commit it. */
export function clampMinutes(minutes: number): number {
  return Math.min(1439, Math.max(0, Math.round(minutes)));
}
