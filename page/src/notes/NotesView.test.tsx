import { act, cleanup, fireEvent, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FIRST_ITEMS, NotesView } from './NotesView'
import { noteStore } from './noteStore'
import type { Note } from './noteTypes'
import '../shared/i18n'

vi.mock('../shared/rpc', () => ({ rpc: vi.fn(async () => ({})) }))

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

beforeEach(() => {
  vi.useFakeTimers()
  noteStore.setState({ notes: Array.from({ length: 400 }, (_, i) => note(i)), folders: [], _hydrated: true, unsaved: {} })
})
afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

/** Lets the list grow to its end, a chunk per frame. */
const grow = () => {
  for (let i = 0; i < 20; i++) act(() => vi.advanceTimersByTime(20))
}
const shown = () => [...document.querySelectorAll('.notes-list .note-item')].map((el) => (el as HTMLElement).dataset.noteId)

describe('notes view: a long list', () => {
  it('paints its first items at once and the rest right after, in the list order', () => {
    render(<NotesView />)
    expect(shown()).toHaveLength(FIRST_ITEMS)
    // The pinned note first, then the latest change first.
    expect(shown().slice(0, 3)).toEqual(['n7', 'n399', 'n398'])
    grow()
    expect(shown()).toHaveLength(400)
    expect(shown().at(-1)).toBe('n0')
  })

  it('a search shows its matches, also those far down the list', () => {
    render(<NotesView />)
    grow()
    fireEvent.change(document.querySelector('.notes-search input')!, { target: { value: 'hundred' } })
    expect(shown()).toEqual(['n300', 'n200', 'n100', 'n0'])
    fireEvent.change(document.querySelector('.notes-search input')!, { target: { value: '' } })
    expect(shown()).toHaveLength(FIRST_ITEMS)
    grow()
    expect(shown()).toHaveLength(400)
  })
})
