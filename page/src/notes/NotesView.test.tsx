import { act, cleanup, fireEvent, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { NotesView } from './NotesView'
import { OVERSCAN_PX, rowOffsets, rowsInBand } from './NoteList'
import { noteStore } from './noteStore'
import { readAheadWhenIdle } from '../shared/editor/openedDocuments'
import type { Note } from './noteTypes'
import '../shared/i18n'

vi.mock('../shared/rpc', () => ({ rpc: vi.fn(async () => ({})) }))
vi.mock('../shared/editor/openedDocuments', async (original) => {
  const actual = await original<typeof import('../shared/editor/openedDocuments')>()
  return { ...actual, readAheadWhenIdle: vi.fn() }
})
const readAhead = vi.mocked(readAheadWhenIdle)

const NOTES = 400
const VIEW = { height: 400, width: 240 }

const note = (i: number): Note => ({
  id: `n${i}`,
  title: i % 100 === 0 ? `Hundred ${i}` : `Note ${i}`,
  content: `<p>body ${i}</p>`,
  folderId: null,
  starred: false,
  pinned: i === 7,
  tags: [],
  deleted: false,
  createdAt: '2025-01-01T00:00:00.000Z',
  updatedAt: new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString(),
})

/** The list's order for `count` notes: the pinned note under its heading, a divider, then the latest change first. */
const orderOf = (count: number) => ['\u0000pinned', 'n7', '\u0000divider', ...Array.from({ length: count }, (_, i) => `n${count - 1 - i}`).filter((id) => id !== 'n7')]
const ORDER = orderOf(NOTES)
const noteIds = ORDER.filter((k) => !k.startsWith('\u0000'))
const storeNotes = (count: number) => noteStore.setState({ notes: Array.from({ length: count }, (_, i) => note(i)), folders: [], _hydrated: true, unsaved: {} })

// jsdom lays nothing out: each row gets the height the layout below gives
// its key, the list the size of VIEW, and the scroll position is kept as set.
type Layout = (key: string) => number
let layout: Layout
const uniform: Layout = (key) => (key === '\u0000pinned' ? 27 : key === '\u0000divider' ? 10.5 : 40)
const varied: Layout = (key) => (key.startsWith('\u0000') ? uniform(key) : 34 + (Number(key.slice(1)) % 5) * 9)

beforeEach(() => {
  layout = uniform
  storeNotes(NOTES)
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const key = this.dataset.row
    return DOMRect.fromRect({ x: 0, y: 0, width: VIEW.width, height: key === undefined ? 0 : layout(key) })
  })
  for (const [prop, value] of [['clientHeight', VIEW.height], ['clientWidth', VIEW.width]] as const)
    vi.spyOn(HTMLElement.prototype, prop, 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('notes-list') ? value : 0
    })
})
afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

const list = () => document.querySelector<HTMLElement>('.notes-list')!
const shown = () => [...document.querySelectorAll<HTMLElement>('.notes-list .note-item')].map((el) => el.dataset.noteId)

function renderView() {
  render(<NotesView />)
  let top = 0
  Object.defineProperty(list(), 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) })
}
const scrollTo = (top: number) => {
  list().scrollTop = top
  fireEvent.scroll(list())
}

/** The document's rows with where the list lays them out, gaps between them as they stand. */
function laidOut() {
  const rows: { key: string; top: number; bottom: number }[] = []
  let y = 0
  for (const el of list().children as HTMLCollectionOf<HTMLElement>) {
    const key = el.dataset.row
    const h = key === undefined ? parseFloat(el.style.height) : layout(key)
    if (key !== undefined) rows.push({ key, top: y, bottom: y + h })
    y += h
  }
  return { rows, height: y }
}

/** What a user sees at a scroll position: the keys of the rows meeting the view, from the exact heights. */
function expectedInView(top: number) {
  const offsets = rowOffsets(ORDER.length, (i) => layout(ORDER[i]))
  const [s, e] = rowsInBand(offsets, top, top + VIEW.height)
  return ORDER.slice(s, e)
}

// Walking a list a view at a time mounts every row of it, so this walk has
// a list of its own: long enough that most of it stays out of the document
// at every stop (five times or more what the document holds at one), and
// short enough not to spend seconds mounting rows that check nothing more.
const WALKED = 120

describe('notes view: a long list shows the rows near the view', () => {
  it.each([
    ['rows of one height', uniform],
    ['rows of measured heights', varied],
  ])('%s: at every scroll position the view is filled with the right rows, and every note is reached', (_name, l) => {
    layout = l
    storeNotes(WALKED)
    const order = orderOf(WALKED)
    renderView()
    const exact = rowOffsets(order.length, (i) => layout(order[i]))[order.length]
    expect(exact).toBeGreaterThan(4 * (VIEW.height + 2 * OVERSCAN_PX))
    const seen = new Set<string>()
    // Down the list a view at a time, then back up in uneven steps.
    const back = [Math.round(exact * 0.56), Math.round(exact * 0.27), 77, 0]
    const stops = [...Array.from({ length: Math.ceil(exact / VIEW.height) + 1 }, (_, i) => i * VIEW.height), ...back]
    for (const stop of stops) {
      const top = Math.min(stop, exact - VIEW.height)
      scrollTo(top)
      const { rows } = laidOut()
      const inView = rows.filter((r) => r.bottom > top && r.top < top + VIEW.height)
      // No gap where rows are missing in the view: the rows in it follow one
      // another in list order from its top to its bottom.
      expect(inView[0].top).toBeLessThanOrEqual(top)
      expect(inView.at(-1)!.bottom).toBeGreaterThanOrEqual(top + VIEW.height)
      for (let i = 1; i < inView.length; i++) expect(inView[i].top).toBe(inView[i - 1].bottom)
      const keys = inView.map((r) => r.key)
      const first = order.indexOf(keys[0])
      expect(keys).toEqual(order.slice(first, first + keys.length))
      // Only the rows near the view are in the document.
      expect(rows.length).toBeLessThan((VIEW.height + 2 * OVERSCAN_PX) / 30 + 4)
      for (const k of keys) seen.add(k)
    }
    expect(order.filter((k) => !k.startsWith('\u0000') && !seen.has(k))).toEqual([])
    // Every row shown once has its own height: the list is as tall as its rows.
    expect(laidOut().height).toBeCloseTo(exact, 5)
  })

  it('rows of one height show exactly what stands at the scroll position', () => {
    renderView()
    for (const top of [0, 1234, 8000, 16037.5 - VIEW.height]) {
      scrollTo(top)
      const { rows } = laidOut()
      expect(rows.filter((r) => r.bottom > top && r.top < top + VIEW.height).map((r) => r.key)).toEqual(expectedInView(top))
    }
    expect(laidOut().height).toBe(16037.5)
  })

  it('a search shows its matches, also those far down the list, and the whole list comes back after it', () => {
    renderView()
    scrollTo(12000)
    fireEvent.change(document.querySelector('.notes-search input')!, { target: { value: 'hundred' } })
    expect(shown()).toEqual(['n300', 'n200', 'n100', 'n0'])
    expect(laidOut().height).toBe(160)
    scrollTo(0)
    fireEvent.change(document.querySelector('.notes-search input')!, { target: { value: '' } })
    expect(shown().slice(0, 3)).toEqual(['n7', 'n399', 'n398'])
    expect(laidOut().height).toBe(16037.5)
  })

  it('the selected note stays selected and in place while the list is scrolled away and back', () => {
    renderView()
    act(() => document.querySelector<HTMLElement>('.note-item[data-note-id="n398"] .note-item-btn')!.click())
    scrollTo(15000)
    const far = laidOut()
    expect(far.rows.map((r) => r.key)).toContain('n398')
    // Kept where it belongs: under the first rows, the gaps around it keep the rest in place.
    expect(far.rows.find((r) => r.key === 'n398')!.top).toBe(27 + 40 + 10.5 + 40)
    expect(far.height).toBe(16037.5)
    expect(document.querySelector('.note-item.active')?.getAttribute('data-note-id')).toBe('n398')
    scrollTo(0)
    expect(document.querySelectorAll('.note-item.active')).toHaveLength(1)
    expect(document.querySelector('.note-item.active')?.getAttribute('data-note-id')).toBe('n398')
  })

  it('the focused entry keeps the focus while the list is scrolled away, with its neighbours to Tab on to', () => {
    renderView()
    const button = document.querySelector<HTMLElement>('.note-item[data-note-id="n395"] .note-item-del')!
    act(() => button.focus())
    scrollTo(15000)
    expect(document.activeElement).toBe(button)
    const keys = laidOut().rows.map((r) => r.key)
    expect(keys.slice(0, 3)).toEqual(['n396', 'n395', 'n394'])
  })

  it('tells a screen reader each note is one of all the notes, at its place among them', () => {
    renderView()
    scrollTo(8000)
    expect(list().getAttribute('role')).toBe('list')
    const items = [...list().querySelectorAll<HTMLElement>('[role=listitem]')]
    expect(items.length).toBeGreaterThan(0)
    for (const item of items) {
      expect(item.getAttribute('aria-setsize')).toBe(String(NOTES))
      expect(noteIds[Number(item.getAttribute('aria-posinset')) - 1]).toBe(item.dataset.row)
    }
  })
})

describe('notes view: the notes the list shows are read ahead of their opening', () => {
  it('gives the texts of the rows in the document, as they move, and never that of the open note', () => {
    const long = (id: string) => `<p>${id}</p>${'<p>a long note</p>'.repeat(2000)}`
    noteStore.setState((s) => ({ notes: s.notes.map((n) => (n.id === 'n398' || n.id === 'n396' ? { ...n, content: long(n.id) } : n)) }))
    renderView()
    const last = () => readAhead.mock.calls.at(-1)?.[0] ?? []
    expect(last()).toEqual(expect.arrayContaining([long('n398'), long('n396'), '<p>body 399</p>']))
    expect(last()).not.toContain('<p>body 10</p>')
    act(() => document.querySelector<HTMLElement>('.note-item[data-note-id="n398"] .note-item-btn')!.click())
    expect(last()).toContain(long('n396'))
    expect(last()).not.toContain(long('n398'))
    scrollTo(15000)
    expect(last()).toContain('<p>body 10</p>')
    expect(last()).not.toContain(long('n396'))
  })
})
