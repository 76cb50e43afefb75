// The notes list for 10,000 notes of about 2 KB: the visible list with and
// without a search, and the previews of the shown items. Run with
// `npx vitest bench --run src/notes`.
import { bench, describe } from 'vitest'
import type { Note } from './noteTypes'
import { notePreview, previewText, scopeCounts, visibleNotes } from './notesModel'

function makeNotes(n: number): Note[] {
  const para = '<p>Some <strong>bold</strong> words, a <mark>mark</mark> and plain text to fill the line.</p>'
  return Array.from({ length: n }, (_, i) => ({
    id: String(i),
    title: `Note ${i}`,
    content: `<h2>Heading ${i}</h2>` + para.repeat(22) + (i % 97 === 0 ? '<p>needle</p>' : ''),
    folderId: i % 3 === 0 ? 'work' : null,
    starred: i % 7 === 0,
    pinned: i % 50 === 0,
    tags: [],
    deleted: i % 20 === 0,
    deletedAt: null,
    createdAt: '2025-01-01T00:00:00.000Z',
    updatedAt: new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString(),
  }))
}

describe('notes list, 10,000 notes', () => {
  const notes = makeNotes(10_000)
  bench('visible list, all notes, no search', () => {
    visibleNotes(notes, 'all', '')
  })
  bench('visible list, folder scope', () => {
    visibleNotes(notes, 'work', '')
  })
  bench('visible list, search in every note', () => {
    visibleNotes(notes, 'all', 'NEEDLE')
  })
  bench('counts of every scope', () => {
    scopeCounts(notes)
  })
  bench('previews of every visible note, computed afresh', () => {
    for (const n of visibleNotes(notes, 'all', '')) previewText(n.content)
  })
  bench('previews of every visible note, as the list shows them after one edit', () => {
    notes[5] = { ...notes[5], content: notes[5].content + '<p>typed</p>' }
    for (const n of visibleNotes(notes, 'all', '')) notePreview(n)
  })
})
