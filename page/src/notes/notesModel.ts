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

// Notes are never changed in place (a change puts a new object in the
// store), so what is derived from one can be kept with the object: typing in
// one note then recomputes that note alone, not all of them.
const searchTexts = new WeakMap<Note, string>()
const updateTimes = new WeakMap<Note, number>()
// The latest search text of each note id with the content it was made from:
// a new object whose content is that same text (a pin, a star, a title or a
// folder changed) takes it over instead of reading its content again.
const latestSearchTexts = new Map<string, { content: string; text: string }>()

/** The lower-cased plain text of the stored content, kept per note object. */
export function searchText(note: Note): string {
  let text = searchTexts.get(note)
  if (text === undefined) {
    const latest = latestSearchTexts.get(note.id)
    text = latest && latest.content === note.content ? latest.text : htmlToPlainText(note.content).toLowerCase()
    searchTexts.set(note, text)
    latestSearchTexts.set(note.id, { content: note.content, text })
  }
  return text
}

/**
 * Computes the search text of every note that never had one, a slice at a
 * time while the page is idle, so the first search keystroke finds them
 * ready. A note whose content changed since its text was made (the note being
 * typed in) is left to the next search that reads it, so typing does not
 * read the whole note again after each save. The warm-up of a newer list
 * stops the one under way; gives the function that stops it.
 */
let warming: (() => void) | null = null
export function warmSearchTexts(notes: readonly Note[]): () => void {
  warming?.()
  if (latestSearchTexts.size > notes.length) {
    // Notes gone for good leave their texts behind.
    const ids = new Set(notes.map((n) => n.id))
    for (const id of latestSearchTexts.keys()) if (!ids.has(id)) latestSearchTexts.delete(id)
  }
  let next = 0
  let stopped = false
  let handle: number | ReturnType<typeof setTimeout> | undefined
  const idle = typeof requestIdleCallback === 'function'
  const slice = (deadline?: IdleDeadline) => {
    const until = performance.now() + 8
    while (!stopped && next < notes.length) {
      if (deadline ? deadline.timeRemaining() < 1 : performance.now() > until) break
      const note = notes[next++]
      if (searchTexts.has(note)) continue
      const latest = latestSearchTexts.get(note.id)
      if (!latest || latest.content === note.content) searchText(note)
    }
    if (!stopped && next < notes.length) handle = idle ? requestIdleCallback(slice) : setTimeout(slice, 0)
  }
  handle = idle ? requestIdleCallback(slice) : setTimeout(slice, 0)
  const stop = () => {
    stopped = true
    if (idle && typeof handle === 'number') cancelIdleCallback(handle)
    else clearTimeout(handle as ReturnType<typeof setTimeout>)
    if (warming === stop) warming = null
  }
  warming = stop
  return stop
}

function updateTime(note: Note): number {
  let time = updateTimes.get(note)
  if (time === undefined) {
    time = instantTime(note.updatedAt)
    updateTimes.set(note, time)
  }
  return time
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
export function visibleNotes(notes: readonly Note[], scope: Scope, search: string): Note[] {
  const needle = search.toLowerCase()
  const kept = notes.filter(
    (n) =>
      inScope(n, scope) &&
      (needle === '' || (n.title ?? '').toLowerCase().includes(needle) || searchText(n).includes(needle)),
  )
  // Array.prototype.sort is stable; a missing date compares equal.
  return kept.sort((a, b) => {
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1
    const ta = updateTime(a)
    const tb = updateTime(b)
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

/**
 * The first 100 UTF-16 units of the plain text; "" when there is none. Only
 * as much of the content is read as the preview needs: a beginning cut just
 * after a ">" has the same tags as the whole, so once its plain text is
 * longer than the preview, the preview is that of the whole.
 */
export function previewText(displayContent: string | null | undefined): string {
  const content = displayContent ?? ''
  for (let take = 1024; take < content.length; take *= 4) {
    const cut = content.lastIndexOf('>', take)
    if (cut < 0) continue
    const plain = htmlToPlainText(content.slice(0, cut + 1))
    if (plain.length > PREVIEW_UNITS) return plain.slice(0, PREVIEW_UNITS)
  }
  return htmlToPlainText(content).slice(0, PREVIEW_UNITS)
}

const previews = new WeakMap<Note, string>()

/** The preview of a note's stored content, kept per note object. */
export function notePreview(note: Note): string {
  let text = previews.get(note)
  if (text === undefined) {
    text = previewText(note.content)
    previews.set(note, text)
  }
  return text
}

/** The instant's date in the page language's format, "" without a date. */
export function dateText(text: string | null | undefined, language: string): string {
  const time = instantTime(text)
  if (Number.isNaN(time)) return ''
  return dateFormat(language === 'ko' ? 'ko-KR' : 'en-US').format(time)
}

// A long list formats a date per item; making the formatter is the costly part.
const dateFormats = new Map<string, Intl.DateTimeFormat>()
function dateFormat(locale: string): Intl.DateTimeFormat {
  let format = dateFormats.get(locale)
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' })
    dateFormats.set(locale, format)
  }
  return format
}

export function folderName(folders: readonly Folder[], id: string | null | undefined): string | null {
  if (id == null) return null
  return folders.find((f) => f.id === id)?.name ?? null
}
