// What the notes view derives from the store: the scope's visible list with
// search and order, counts, titles and previews. Pure functions.
import { htmlToPlainText } from '../shared/editor/html'
import type { Folder, Note } from './noteTypes'

export type FixedScope = 'all' | 'starred' | 'trash' | 'uncategorized'
/** A fixed scope or a folder's id. */
export type Scope = FixedScope | string

export const FIXED_SCOPES: readonly FixedScope[] = ['all', 'starred', 'trash', 'uncategorized']

export function isFixedScope(scope: Scope): scope is FixedScope {
  return (FIXED_SCOPES as readonly string[]).includes(scope)
}

/** The time of an instant text; NaN when the text has no date. */
export function instantTime(text: string | null | undefined): number {
  return text ? new Date(text).getTime() : NaN
}

function inScope(note: Note, scope: Scope): boolean {
  if (scope === 'trash') return note.deleted
  if (note.deleted) return false
  if (scope === 'all') return true
  if (scope === 'starred') return note.starred
  if (scope === 'uncategorized') return note.folderId == null
  return note.folderId === scope
}

/**
 * The visible list: the scope's notes, those matching the search (stored title
 * or the content's plain text, ignoring case), pinned first, then the latest
 * change first; notes without a date keep their order.
 */
export function visibleNotes(
  notes: readonly Note[],
  scope: Scope,
  search: string,
  plainText: (note: Note) => string = (n) => htmlToPlainText(n.content),
): Note[] {
  const needle = search.toLowerCase()
  const kept = notes.filter(
    (n) =>
      inScope(n, scope) &&
      (needle === '' || (n.title ?? '').toLowerCase().includes(needle) || plainText(n).toLowerCase().includes(needle)),
  )
  const times = new Map(kept.map((n) => [n.id, instantTime(n.updatedAt)]))
  // Array.prototype.sort is stable; a missing date compares equal.
  return kept.sort((a, b) => {
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1
    const ta = times.get(a.id) ?? NaN
    const tb = times.get(b.id) ?? NaN
    if (Number.isNaN(ta) || Number.isNaN(tb)) return 0
    return tb - ta
  })
}

export interface ScopeCounts {
  all: number
  starred: number
  uncategorized: number
  trash: number
  folders: Record<string, number>
}

export function scopeCounts(notes: readonly Note[]): ScopeCounts {
  const counts: ScopeCounts = { all: 0, starred: 0, uncategorized: 0, trash: 0, folders: {} }
  for (const n of notes) {
    if (n.deleted) {
      counts.trash++
      continue
    }
    counts.all++
    if (n.starred) counts.starred++
    if (n.folderId == null) counts.uncategorized++
    else counts.folders[n.folderId] = (counts.folders[n.folderId] ?? 0) + 1
  }
  return counts
}

export const PREVIEW_UNITS = 100

/** The first 100 UTF-16 units of the plain text; "" when there is none. */
export function previewText(displayContent: string | null | undefined): string {
  return htmlToPlainText(displayContent).slice(0, PREVIEW_UNITS)
}

/** The instant's date in the page language's format, "" without a date. */
export function dateText(text: string | null | undefined, language: string): string {
  const time = instantTime(text)
  if (Number.isNaN(time)) return ''
  return new Date(time).toLocaleDateString(language === 'ko' ? 'ko-KR' : 'en-US', {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
  })
}

export function folderName(folders: readonly Folder[], id: string | null | undefined): string | null {
  if (id == null) return null
  return folders.find((f) => f.id === id)?.name ?? null
}
