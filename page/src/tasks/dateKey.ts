// Date keys ("YYYY-MM-DD") and pure calendar arithmetic on them.
//
// Everything here works on day numbers of the proleptic Gregorian calendar,
// never on local milliseconds: a day that has 23 or 25 hours because of a
// daylight-saving change must not shift any key.

export interface DateParts {
  year: number;
  month: number; // 1..12
  day: number;
}

const KEY_SHAPE = /^(\d{4})-(\d{2})-(\d{2})$/;

export function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

export function daysInMonth(year: number, month: number): number {
  if (month === 2) return isLeapYear(year) ? 29 : 28;
  return [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1] ?? 0;
}

/** The parsed key when the text is exactly a key naming a real day, else null. */
export function parseDateKey(text: unknown): DateParts | null {
  if (typeof text !== 'string' || text.length !== 10) return null;
  const m = KEY_SHAPE.exec(text);
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (month < 1 || month > 12) return null;
  if (day < 1 || day > daysInMonth(year, month)) return null;
  return { year, month, day };
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** Joins a year, a month (1..12) and a day into a key. */
export function keyFromParts(year: number, month: number, day: number): string {
  return `${String(year).padStart(4, '0')}-${pad2(month)}-${pad2(day)}`;
}

// Days since 1970-01-01 for a civil date (H. Hinnant's days_from_civil).
export function daysFromCivil(year: number, month: number, day: number): number {
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const mp = (month + 9) % 12;
  const doy = Math.floor((153 * mp + 2) / 5) + day - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

export function civilFromDays(days: number): DateParts {
  const z = days + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return { year, month, day };
}

/** The key's number of days since 1970-01-01; NaN for an invalid key. */
export function dayNumber(key: unknown): number {
  const p = parseDateKey(key);
  return p ? daysFromCivil(p.year, p.month, p.day) : NaN;
}

/** Whole days from b to a (a minus b); NaN when either key is invalid. */
export function daysBetween(a: unknown, b: unknown): number {
  return dayNumber(a) - dayNumber(b);
}

/** 0 Sunday .. 6 Saturday. */
export function weekdayOfParts(year: number, month: number, day: number): number {
  const n = daysFromCivil(year, month, day);
  return (((n + 4) % 7) + 7) % 7; // 1970-01-01 was a Thursday
}

export function weekdayOfKey(key: unknown): number {
  const n = dayNumber(key);
  return Number.isNaN(n) ? NaN : (((n + 4) % 7) + 7) % 7;
}

export function keyFromDayNumber(n: number): string {
  const p = civilFromDays(n);
  return keyFromParts(p.year, p.month, p.day);
}

/** The local calendar date of an instant as a key. */
export function toDateKey(at: Date | number = Date.now()): string {
  const d = typeof at === 'number' ? new Date(at) : at;
  return keyFromParts(d.getFullYear(), d.getMonth() + 1, d.getDate());
}

export function todayKey(): string {
  return toDateKey(new Date());
}

/** The key n days later (earlier for negative n); today's key for an invalid key. */
export function addDaysToKey(key: unknown, n: number): string {
  const base = dayNumber(key);
  if (Number.isNaN(base)) return todayKey();
  return keyFromDayNumber(base + Math.trunc(n));
}

/** Local midnight of the key's day; an invalid Date for an invalid key. */
export function dateKeyToLocalDate(key: unknown): Date {
  const p = parseDateKey(key);
  if (!p) return new Date(NaN);
  const d = new Date(p.year, p.month - 1, p.day);
  d.setFullYear(p.year); // years 0..99 would otherwise map to 1900..1999
  return d;
}

/** The first day of the month `delta` months after the key's month. */
export function firstOfMonthOffset(year: number, month0: number, delta: number): { year: number; month0: number } {
  const total = year * 12 + month0 + delta;
  return { year: Math.floor(total / 12), month0: ((total % 12) + 12) % 12 };
}
