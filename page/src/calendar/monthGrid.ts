// The day cells of a month grid: whole weeks from the week holding the first
// of the month to the week holding its last day, by calendar arithmetic on
// day numbers.

import { civilFromDays, daysFromCivil, daysInMonth, keyFromParts, weekdayOfParts } from '../tasks/dateKey';

export interface DayCell {
  key: string;
  year: number;
  month: number; // 0..11
  day: number;
  inMonth: boolean;
}

export function leadingDays(year: number, month0: number, weekStart: number): number {
  return (weekdayOfParts(year, month0 + 1, 1) - weekStart + 7) % 7;
}

export function trailingDays(year: number, month0: number, weekStart: number): number {
  const last = daysInMonth(year, month0 + 1);
  return 6 - ((weekdayOfParts(year, month0 + 1, last) - weekStart + 7) % 7);
}

function cellAt(dayNo: number, year: number, month0: number): DayCell {
  const p = civilFromDays(dayNo);
  return {
    key: keyFromParts(p.year, p.month, p.day),
    year: p.year,
    month: p.month - 1,
    day: p.day,
    inMonth: p.year === year && p.month - 1 === month0,
  };
}

/** Cells of the month (month counted from 0), leading and trailing days included. */
export function monthCells(year: number, month0: number, weekStart: number): DayCell[] {
  const lead = leadingDays(year, month0, weekStart);
  const days = daysInMonth(year, month0 + 1);
  const trail = trailingDays(year, month0, weekStart);
  const first = daysFromCivil(year, month0 + 1, 1);
  const cells: DayCell[] = [];
  for (let off = -lead; off < days + trail; off++) cells.push(cellAt(first + off, year, month0));
  return cells;
}

/** Week rows the month needs. */
export function monthRows(year: number, month0: number, weekStart: number): number {
  return Math.ceil((leadingDays(year, month0, weekStart) + daysInMonth(year, month0 + 1)) / 7);
}

/**
 * The calendar widget's grid: the whole month, or `weeks` rows around today
 * (today's week in the middle rows) when the shown month is today's month,
 * else `weeks` rows from the week of the month's first day.
 */
export function widgetCells(
  year: number,
  month0: number,
  weekStart: number,
  weeks: number,
  today: { year: number; month: number; day: number } | null,
): DayCell[] {
  const showsToday = today !== null && today.year === year && today.month - 1 === month0;
  const anchor =
    weeks > 0 && showsToday && today ? daysFromCivil(today.year, today.month, today.day) : daysFromCivil(year, month0 + 1, 1);
  const anchorParts = civilFromDays(anchor);
  let start = anchor - ((weekdayOfParts(anchorParts.year, anchorParts.month, anchorParts.day) - weekStart + 7) % 7);
  if (weeks > 0 && showsToday) start -= Math.floor((weeks - 1) / 2) * 7;
  const rows = weeks > 0 ? weeks : monthRows(year, month0, weekStart);
  const cells: DayCell[] = [];
  for (let i = 0; i < rows * 7; i++) cells.push(cellAt(start + i, year, month0));
  return cells;
}

/**
 * How many entries a day cell shows and how many it leaves to "+N more":
 * the first `maxPerCell` of them, all when it is 0. A cell that cannot hold
 * what it shows scrolls.
 */
export function cellChips(count: number, maxPerCell: number): { shown: number; more: number } {
  const shown = maxPerCell > 0 ? Math.min(count, maxPerCell) : count;
  return { shown, more: count - shown };
}
