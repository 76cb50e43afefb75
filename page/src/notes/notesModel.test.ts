import { describe, expect, it, vi } from 'vitest'
import { htmlToPlainText } from '../shared/editor/html'
import { note as fixtureNote } from './noteFixture'
import type { Note } from './noteTypes'
import { previewText, scopeCounts, visibleNotes, warmSearchTexts } from './notesModel'

// Untitled unless a case gives a title: the searches below read titles too.
const note = (id: string, extra: Partial<Note> = {}): Note => fixtureNote(id, { title: '', ...extra })

const at = (day: number) => `2025-01-${String(day).padStart(2, '0')}T00:00:00.000Z`

const notes: Note[] = [
  note('old-pinned', { pinned: true, updatedAt: at(1), folderId: 'w' }),
  note('new', { updatedAt: at(9), content: '<p>Say <b>Hello</b></p>' }),
  note('mid', { updatedAt: at(5), starred: true, title: 'Groceries' }),
  note('bad-date', { updatedAt: 'not a date', folderId: 'w' }),
  note('trashed-pinned', { deleted: true, pinned: true, updatedAt: at(2) }),
  note('trashed', { deleted: true, updatedAt: at(8) }),
  note('seed', { i18nKey: 'guide', title: 'stored', content: '' }),
]

const ids = (list: Note[]) => list.map((n) => n.id)

describe('visible list', () => {
  it.each([
    ['all', '', ['old-pinned', 'new', 'mid', 'bad-date', 'seed']],
    ['starred', '', ['mid']],
    ['uncategorized', '', ['new', 'mid', 'seed']],
    ['w', '', ['old-pinned', 'bad-date']],
    ['trash', '', ['trashed-pinned', 'trashed']],
    ['all', 'HELLO', ['new']],
    ['all', 'grocer', ['mid']],
    ['all', 'guide', []],
    ['all', 'stored', ['seed']],
    ['all', 'say hello', ['new']],
  ])('%s, search %j', (scope, search, expected) => {
    expect(ids(visibleNotes(notes, scope, search))).toEqual(expected)
  })

  it('counts every scope', () => {
    expect(scopeCounts(notes)).toEqual({ all: 5, starred: 1, uncategorized: 3, trash: 2, folders: { w: 2 } })
  })
})

describe('search over the versions of one note', () => {
  // Each step is the store's next object for the note, searched after the
  // idle warm-up has run over the list holding it.
  const steps: [string, Partial<Note>, Record<string, boolean>][] = [
    ['first content', { content: '<p>apple pie</p>' }, { apple: true, banana: false }],
    ['pinned, same content', { pinned: true }, { apple: true, banana: false }],
    ['content changed', { content: '<p>banana <b>split</b></p>' }, { apple: false, banana: true, 'banana split': true }],
    ['retitled, same content', { title: 'Dessert' }, { apple: false, split: true, dessert: true }],
    ['content back to the first', { content: '<p>apple pie</p>' }, { apple: true, banana: false }],
    ['emptied', { content: '' }, { apple: false, dessert: true }],
  ]

  it('a search always answers from the content the note has now', () => {
    vi.useFakeTimers()
    try {
      let current = note('versions')
      const other = note('other', { content: '<p>unrelated</p>' })
      for (const [step, patch, expected] of steps) {
        current = { ...current, ...patch }
        warmSearchTexts([other, current])
        vi.runAllTimers()
        for (const [needle, found] of Object.entries(expected))
          expect(ids(visibleNotes([other, current], 'all', needle)), `${step}: ${needle}`).toEqual(found ? ['versions'] : [])
      }
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('previewText', () => {
  it.each([
    ['', ''],
    ['<p></p>', ''],
    ['<p>a &amp; b</p>', 'a & b'],
    ['<p>' + 'x'.repeat(300) + '</p>', 'x'.repeat(100)],
    ['<h2>T</h2>' + '<p>Some <strong>bold</strong> words and more.</p>'.repeat(200), null],
    ['<p title="' + 'a'.repeat(2000) + '">z</p>' + '<p>word </p>'.repeat(50), null],
  ])('%#', (html, expected) => {
    expect(previewText(html)).toBe(expected ?? htmlToPlainText(html).slice(0, 100))
  })
})
