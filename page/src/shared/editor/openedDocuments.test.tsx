import { getSchema, type Editor } from '@tiptap/core'
import { act, cleanup, render } from '@testing-library/react'
import type { Node as PmNode, Schema } from '@tiptap/pm/model'
import { afterEach, describe, expect, it, vi } from 'vitest'
import * as content from './content'
import { EMIT_IDLE_MS } from './changes'
import { editorExtensions } from './extensions'
import { forgetOpenedDocuments, openedDocument, readAheadWhenIdle } from './openedDocuments'
import { RichTextEditor } from './RichTextEditor'
import '../i18n'

vi.mock('./content', async (original) => {
  const actual = await original<typeof import('./content')>()
  return { ...actual, storedDocument: vi.fn(actual.storedDocument) }
})
const reads = vi.mocked(content.storedDocument)

afterEach(() => {
  cleanup()
  forgetOpenedDocuments()
  reads.mockClear()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

const schemaOfAnEditor = (): Schema => getSchema(editorExtensions())
const long = Array.from({ length: 400 }, (_, i) => `<p>Line ${i}: <strong>bold</strong> and <mark>marked</mark></p>`).join('')

// What the editor writes and reads, each at a length whose document is
// kept: every node and mark, a long document in groups, a block of text cut
// at its breaks, and plain text.
const stored: [string, string][] = [
  ['formatted', `<h2 style="text-align: center">T</h2><p>a <strong>b <em>c</em></strong> <mark>d</mark> <code>e</code> <span style="color: #e5484d; font-size: 18px">f</span></p>${long}`],
  ['lists and rules', `<ul class="todo"><li data-checked="true"><p>done</p></li><li><p>open</p><ul><li><p>deep</p></li></ul></li></ul><ol start="3"><li><p>x</p></li></ol><blockquote><p>q<br>r</p></blockquote><hr><hr>${long}`],
  ['one block of 5,000 breaks', `<p>${'x<br>'.repeat(5000)}end</p>`],
  ['plain text', 'first\n\n  <b>not a tag</b> & more\n'.repeat(700)],
]

describe('documents of texts opened lately', () => {
  it.each(stored)('%s opens again as the text reads in the new editor\'s schema, before and after the page was idle', (_, text) => {
    const idle: (() => void)[] = []
    vi.stubGlobal('requestIdleCallback', (f: () => void) => idle.push(f))
    vi.stubGlobal('cancelIdleCallback', () => {})
    openedDocument(schemaOfAnEditor(), text)
    for (const copied of [false, true]) {
      if (copied) idle.splice(0).forEach((f) => f())
      const schema = schemaOfAnEditor()
      const doc = openedDocument(schema, text)
      expect(doc.eq(content.storedDocument(schema, text)), `${copied ? 'after' : 'before'} the copy`).toBe(true)
      expect(doc.type.schema).toBe(schema)
      doc.descendants((node) => {
        expect(node.type.schema).toBe(schema)
        for (const mark of node.marks) expect(mark.type.schema).toBe(schema)
      })
    }
    // Read once for the first opening, and once by the test itself for each of the two after it.
    expect(reads).toHaveBeenCalledTimes(3)
  })

  it('a copy shares the nodes the reading made one of for all their places', () => {
    const idle: (() => void)[] = []
    vi.stubGlobal('requestIdleCallback', (f: () => void) => idle.push(f))
    vi.stubGlobal('cancelIdleCallback', () => {})
    const text = `<p>first</p>${'<p></p><p>a<br>b</p><hr>'.repeat(3000)}`
    openedDocument(schemaOfAnEditor(), text)
    idle.splice(0).forEach((f) => f())
    const doc = openedDocument(schemaOfAnEditor(), text)
    const childless = new Set<PmNode>()
    doc.descendants((node) => {
      if (node.childCount === 0) childless.add(node)
    })
    // The first line's text, and one empty paragraph, "a", break, "b" and rule.
    expect(childless.size).toBe(6)
  })

  it('reads a text opened lately only once, and any other text anew', () => {
    const text = `${long}<p>The note as stored.</p>`
    const others = [
      text.replace('stored.', 'stered.'), // an edit of the same length
      `${text}<p>typed</p>`, // an edit that added to it
      text.slice(0, -5), // one that took from it
    ]
    openedDocument(schemaOfAnEditor(), text)
    openedDocument(schemaOfAnEditor(), text)
    expect(reads).toHaveBeenCalledTimes(1)
    for (const other of others) {
      const schema = schemaOfAnEditor()
      expect(openedDocument(schema, other).eq(content.storedDocument(schema, other))).toBe(true)
    }
    expect(reads).toHaveBeenCalledTimes(1 + 2 * others.length)
  })

  const editorIn = (container: HTMLElement) => (container.querySelector('.rte-content') as HTMLElement & { editor: Editor }).editor

  it('an editor opened again on a long note\'s text reads nothing, is the document first opened, and reports an edit as the first did', () => {
    vi.useFakeTimers()
    const text = stored[0][1] + stored[1][1]
    /** The editor on the text, its document, and what it reports for an edit at the end. */
    const openAndEdit = () => {
      const onChange = vi.fn()
      const view = render(<RichTextEditor html={text} onChange={onChange} />)
      const editor = editorIn(view.container)
      const doc = editor.state.doc.toJSON()
      act(() => {
        editor.commands.focus('end')
        editor.commands.insertContent('!')
        editor.commands.toggleBold()
        editor.commands.insertContent('?')
      })
      act(() => vi.advanceTimersByTime(EMIT_IDLE_MS))
      view.unmount()
      return { doc, reported: onChange.mock.calls }
    }
    const first = openAndEdit()
    expect(first.reported).toHaveLength(1)
    expect(first.reported[0][0]).toMatch(/!<\/mark><strong><mark>\?<\/mark><\/strong><\/p>$/)
    expect(openAndEdit()).toEqual(first)
    expect(reads).toHaveBeenCalledTimes(1)
  })

  /** Idle callbacks kept to be run by hand, each given `ms` of idle time. */
  function idleByHand() {
    const waiting: IdleRequestCallback[] = []
    vi.stubGlobal('requestIdleCallback', (f: IdleRequestCallback) => waiting.push(f))
    vi.stubGlobal('cancelIdleCallback', () => waiting.splice(0))
    return (ms: number) => waiting.splice(0).forEach((f) => f({ didTimeout: false, timeRemaining: () => ms }))
  }
  const longText = (i: number) => `<h2>Note ${i}</h2>${long}`

  it('reads the long texts shown ahead, one in each idle moment long enough, so opening one reads nothing', () => {
    const idle = idleByHand()
    readAheadWhenIdle(['<p>short</p>', longText(1), longText(2)])
    idle(5)
    expect(reads).not.toHaveBeenCalled()
    idle(50)
    idle(50)
    expect(reads).toHaveBeenCalledTimes(2)
    const docs = [1, 2].map((i) => {
      const schema = schemaOfAnEditor()
      return { schema, doc: openedDocument(schema, longText(i)), text: longText(i) }
    })
    expect(reads).toHaveBeenCalledTimes(2)
    for (const { schema, doc, text } of docs) expect(doc.eq(content.storedDocument(schema, text))).toBe(true)
  })

  it('reads nothing ahead in the place of documents opened lately', () => {
    const idle = idleByHand()
    const opened = Array.from({ length: 8 }, (_, i) => longText(i))
    for (const text of opened) openedDocument(schemaOfAnEditor(), text)
    idle(50)
    readAheadWhenIdle([longText(8), longText(9)])
    idle(50)
    idle(50)
    expect(reads).toHaveBeenCalledTimes(8)
    for (const text of opened) openedDocument(schemaOfAnEditor(), text)
    expect(reads).toHaveBeenCalledTimes(8)
  })
})
