// What the diary view derives from the entries: the text an entry shows, its
// plain text, the month grid of 42 cells, the search and the long date.

import type { TFunction } from 'i18next'
import { editorFont, htmlToPlainText } from '../shared/editor/html'
import { widgetCells, type DayCell } from '../calendar/monthGrid'
import { dateKeyToLocalDate, parseDateKey } from '../tasks/dateKey'
import type { DiaryEntry } from './createDiaryStore'

export const GRID_CELLS = 42
export const PREVIEW_CHARS = 160

/** The sample text an entry names, or its own content. */
export function displayText(entry: DiaryEntry | undefined, t: TFunction): string {
  if (!entry) return ''
  if (typeof entry.i18nKey === 'string' && entry.i18nKey) return t(`seed.diary.${entry.i18nKey}`)
  return entry.content
}

export function plainText(entry: DiaryEntry | undefined, t: TFunction): string {
  return htmlToPlainText(displayText(entry, t))
}

export function isWritten(entry: DiaryEntry | undefined, t: TFunction): boolean {
  return plainText(entry, t) !== ''
}

/** The entry's font when it is one the editor knows, else the default. */
export function entryFont(entry: DiaryEntry | undefined): string {
  return editorFont(entry?.font).key
}

/** Six weeks from the week that holds the month's first day. */
export function diaryMonthCells(year: number, month0: number, weekStart: number): DayCell[] {
  return widgetCells(year, month0, weekStart, GRID_CELLS / 7, null)
}

export function longDate(date: string, language: string): string {
  if (!parseDateKey(date)) return date
  return dateKeyToLocalDate(date).toLocaleDateString(language === 'ko' ? 'ko-KR' : 'en-US', {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
    weekday: 'long',
  })
}

export interface SearchHit {
  entry: DiaryEntry
  longDate: string
  preview: string
}

/** Entries whose text, date key or long date holds the query; newest first. */
export function searchEntries(entries: readonly DiaryEntry[], query: string, language: string, t: TFunction): SearchHit[] {
  const q = query.trim().toLowerCase()
  if (!q) return []
  const hits: SearchHit[] = []
  for (const entry of entries) {
    const text = plainText(entry, t)
    const long = longDate(entry.date, language)
    if (text.toLowerCase().includes(q) || entry.date.includes(q) || long.toLowerCase().includes(q)) {
      hits.push({ entry, longDate: long, preview: text.slice(0, PREVIEW_CHARS) })
    }
  }
  return hits.sort((a, b) => (a.entry.date < b.entry.date ? 1 : a.entry.date > b.entry.date ? -1 : 0))
}
