// The notes list pane's scrolling list. Only the rows near the view are in the
// document (a few hundred pixels above and below it); the rows further away
// stand as empty space of their height, measured once a row has been shown
// and estimated until then, so the scroll bar stays right with thousands of
// notes. The selected row, the one holding the focus (with its neighbours,
// so Tab moves on from it) and the one the wheel last turned over stay in the
// document wherever they are.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { flushSync } from 'react-dom'
import { Icon } from '../shared/components/Icon'
import type { Note } from './noteTypes'

export type ListRow = { kind: 'section'; key: string; label: string } | { kind: 'divider'; key: string } | { kind: 'note'; key: string; note: Note }

/** Pixels of rows kept in the document beyond each edge of the view. */
export const OVERSCAN_PX = 320

// Heights until a row of the kind has been measured (a measured note row's
// height stands for all of them after that).
const ESTIMATES = {
  note: { compact: 40, full: 104 },
  section: 27,
  divider: 17,
} as const

/** Offsets of the rows' tops, with the total height last. */
export function rowOffsets(count: number, heightOf: (i: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1)
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + heightOf(i)
  return offsets
}

/**
 * The rows [start, end) that meet the band from `top` to `bottom`; a row
 * ending exactly at `top` or starting exactly at `bottom` is outside it.
 */
export function rowsInBand(offsets: Float64Array, top: number, bottom: number): [number, number] {
  const count = offsets.length - 1
  // The first row whose bottom is below the band's top.
  let lo = 0
  let hi = count
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (offsets[mid + 1] > top) hi = mid
    else lo = mid + 1
  }
  const start = lo
  // The first row whose top is at or below the band's bottom.
  hi = count
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (offsets[mid] >= bottom) hi = mid
    else lo = mid + 1
  }
  return [start, Math.max(start, lo)]
}

interface View {
  top: number
  height: number
  width: number
}

interface Sizes {
  /** The layout the heights belong to (compact or not, and the list's width). */
  layout: string
  heights: ReadonlyMap<string, number>
  noteAverage: number
}

const NO_HEIGHTS: ReadonlyMap<string, number> = new Map()

export interface NoteListProps {
  rows: readonly ListRow[]
  compact: boolean
  /** Kept in the document wherever it is in the list. */
  selectedKey: string | undefined
  renderNote: (note: Note) => ReactNode
  /** Shown instead of the rows when there are none. */
  empty: ReactNode
  /** Told the notes of the rows in the document, in list order, whenever they change. */
  onShown?: (notes: readonly Note[]) => void
}

export function NoteList({ rows, compact, selectedKey, renderNote, empty, onShown }: NoteListProps) {
  const scroller = useRef<HTMLDivElement>(null)
  // The page's height bounds the list's view before it has been measured, so
  // the first paint already holds every row it shows.
  const [view, setView] = useState<View>(() => ({ top: 0, height: window.innerHeight, width: 0 }))
  const layout = `${compact ? 'c' : 'f'}:${view.width}`
  const [sizes, setSizes] = useState<Sizes>({ layout, heights: NO_HEIGHTS, noteAverage: 0 })
  const [focusedKey, setFocusedKey] = useState<string | null>(null)
  // The engine scrolls a run of wheel notches by the element that was under a
  // still pointer when the run began, even once the list has scrolled it
  // away; taken out of the document, it makes the engine drop the next notch.
  const [wheelKey, setWheelKey] = useState<string | null>(null)

  const heights = sizes.layout === layout ? sizes.heights : NO_HEIGHTS
  const noteEstimate = sizes.layout === layout && sizes.noteAverage > 0 ? sizes.noteAverage : ESTIMATES.note[compact ? 'compact' : 'full']

  const indexOf = useMemo(() => new Map(rows.map((r, i) => [r.key, i])), [rows])
  const offsets = useMemo(
    () =>
      rowOffsets(rows.length, (i) => {
        const row = rows[i]
        return heights.get(row.key) ?? (row.kind === 'note' ? noteEstimate : ESTIMATES[row.kind])
      }),
    [rows, heights, noteEstimate],
  )

  const bandOf = useCallback(
    (v: { top: number; height: number }) => {
      // A list that got shorter is scrolled to no further than its end.
      const top = Math.max(0, Math.min(v.top, offsets[rows.length] - v.height))
      return rowsInBand(offsets, top - OVERSCAN_PX, top + v.height + OVERSCAN_PX)
    },
    [offsets, rows.length],
  )
  const [start, end] = bandOf(view)

  // The rows in the document, in list order: the band and the rows kept.
  const shown = useMemo(() => {
    const kept = new Set<number>()
    for (let i = start; i < end; i++) kept.add(i)
    const keep = (key: string | null | undefined, around: number) => {
      const i = key == null ? undefined : indexOf.get(key)
      if (i === undefined) return
      for (let j = Math.max(0, i - around); j <= Math.min(rows.length - 1, i + around); j++) kept.add(j)
    }
    keep(selectedKey, 0)
    keep(focusedKey, 1)
    keep(wheelKey, 0)
    return [...kept].sort((a, b) => a - b)
  }, [start, end, indexOf, rows.length, selectedKey, focusedKey, wheelKey])

  // What the scroll and resize handlers compare the list's geometry with.
  const current = useRef({ bandOf, start, end, width: view.width })
  useLayoutEffect(() => {
    current.current = { bandOf, start, end, width: view.width }
  })

  /** Takes the list's scroll position and size; true when that changes the rows to show. */
  const readView = useCallback((): View | null => {
    const el = scroller.current
    if (!el) return null
    const next = { top: el.scrollTop, height: el.clientHeight, width: el.clientWidth }
    const c = current.current
    const [s, e] = c.bandOf(next)
    return s !== c.start || e !== c.end || next.width !== c.width ? next : null
  }, [])

  // After each change of the rows: whether the rows to show are still those
  // for where the list stands and its size, then the heights of those shown.
  useLayoutEffect(() => {
    const el = scroller.current
    if (!el) return
    const next = readView()
    if (next) {
      setView(next)
      return
    }
    let changed: Map<string, number> | null = null
    for (const child of el.children) {
      const key = (child as HTMLElement).dataset.row
      if (key === undefined) continue
      const h = child.getBoundingClientRect().height
      // Nothing is laid out while the pane is hidden.
      if (h <= 0) continue
      if (Math.abs((heights.get(key) ?? -1) - h) > 0.25) (changed ??= new Map(heights)).set(key, h)
    }
    if (changed) {
      let sum = 0
      let count = 0
      for (const [key, h] of changed) {
        const i = indexOf.get(key)
        if (i !== undefined && rows[i].kind === 'note') {
          sum += h
          count++
        }
      }
      setSizes({ layout, heights: changed, noteAverage: count > 0 ? sum / count : 0 })
    }
  }, [rows, shown, heights, indexOf, layout, readView])

  useEffect(() => {
    onShown?.(shown.flatMap((i) => (rows[i].kind === 'note' ? [rows[i].note] : [])))
  }, [rows, shown, onShown])

  const onScroll = useCallback(() => {
    const next = readView()
    // Drawn before the frame is painted, so a quick scroll shows no gap.
    if (next) flushSync(() => setView(next))
  }, [readView])

  useEffect(() => {
    const el = scroller.current
    if (!el || typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(() => {
      const next = readView()
      if (next) setView(next)
    })
    observer.observe(el)
    return () => observer.disconnect()
  }, [readView])

  const rowOf = (e: { target: EventTarget }) => (e.target as Element).closest<HTMLElement>('[data-row]')?.dataset.row ?? null

  const notesTotal = useMemo(() => rows.reduce((n, r) => n + (r.kind === 'note' ? 1 : 0), 0), [rows])
  const items: ReactNode[] = []
  let at = 0
  let position = 0
  let counted = 0
  const gap = (to: number, key: string) => {
    const h = offsets[to] - offsets[at]
    if (h > 0) items.push(<div key={key} className="notes-gap" aria-hidden="true" style={{ height: h }} />)
  }
  for (const i of shown) {
    gap(i, `gap:${i}`)
    const row = rows[i]
    if (row.kind === 'note') {
      // Its place among the notes, counted past the rows left out.
      while (counted < i) if (rows[counted++].kind === 'note') position++
      items.push(
        <div key={row.key} data-row={row.key} className="notes-row" role="listitem" aria-setsize={notesTotal} aria-posinset={position + 1}>
          {renderNote(row.note)}
        </div>,
      )
    } else if (row.kind === 'section') {
      items.push(
        <div key={row.key} data-row={row.key} className="notes-row" role="none">
          <div className="notes-section">{row.label}</div>
        </div>,
      )
    } else {
      items.push(
        <div key={row.key} data-row={row.key} className="notes-row" role="none">
          <div className="notes-divider" />
        </div>,
      )
    }
    at = i + 1
  }
  if (rows.length > 0) gap(rows.length, 'gap:end')

  return (
    <div
      ref={scroller}
      className="notes-list scroll"
      role={rows.length > 0 ? 'list' : undefined}
      onScroll={onScroll}
      onFocus={(e) => setFocusedKey(rowOf(e))}
      onWheel={(e) => {
        const key = rowOf(e)
        if (key !== null && key !== wheelKey) setWheelKey(key)
      }}
      onBlur={(e) => {
        if (!e.relatedTarget || !e.currentTarget.contains(e.relatedTarget as Node)) setFocusedKey(null)
      }}
    >
      {rows.length === 0 ? empty : items}
    </div>
  )
}

export interface NoteItemProps {
  note: Note
  active: boolean
  compact: boolean
  title: string
  preview: string
  date: string
  deleteLabel: string
  onSelect: (id: string) => void
  onDelete: (note: Note) => void
}

// One list entry; kept as it is while its own props stay, so typing in one
// note redraws that entry alone.
export const NoteItem = memo(function NoteItem({ note, active, compact, title, preview, date, deleteLabel, onSelect, onDelete }: NoteItemProps) {
  return (
    <div className={`note-item${active ? ' active' : ''}`} data-note-id={note.id}>
      <button type="button" className="note-item-btn" onClick={() => onSelect(note.id)}>
        <span className="note-item-title">
          {note.pinned && <Icon name="pin" size={12} fill="currentColor" className="note-flag" />}
          {note.starred && <Icon name="star" size={12} fill="currentColor" className="note-flag" />}
          <span className="note-item-text">{title}</span>
        </span>
        {!compact && (
          <>
            <span className="note-item-preview">{preview}</span>
            <span className="note-item-date">{date}</span>
          </>
        )}
      </button>
      <button type="button" className="note-item-del" title={deleteLabel} onClick={() => onDelete(note)}>
        <Icon name="x" size={14} />
      </button>
    </div>
  )
})
