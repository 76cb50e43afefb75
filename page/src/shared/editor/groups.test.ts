import { Editor, Node } from '@tiptap/core'
import type { Node as PmNode } from '@tiptap/pm/model'
import { TextSelection } from '@tiptap/pm/state'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { DocumentHtml } from './changes'
import { openOnStoredContent } from './content'
import { editorExtensions } from './extensions'
import { GROUP_MAX, GROUP_MIN, GROUP_NODE, forEachBlock } from './groups'

beforeAll(() => {
  // The document has no layout here; scrolling the caret into view asks for boxes.
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList
  Range.prototype.getBoundingClientRect ??= () => new DOMRect()
})

const editors: Editor[] = []
afterEach(() => {
  for (const e of editors.splice(0)) e.destroy()
})

/** A long note: paragraphs with headings, rules, a quote and lists among them. */
function longNote(blocks: number): string {
  let out = ''
  for (let i = 0; i < blocks; i++) {
    if (i % 23 === 5) out += `<h2>Part ${i}</h2>`
    else if (i % 31 === 7) out += '<hr>'
    else if (i % 37 === 9) out += `<ul><li><p>item ${i}</p></li><li><p>next ${i}</p></li></ul>`
    else if (i % 41 === 11) out += `<blockquote><p>said ${i}</p></blockquote>`
    else out += `<p>Line ${i}: some <strong>bold</strong> and <mark>marked</mark> words.</p>`
  }
  return out
}

function opened(stored: string, extensions = editorExtensions()): Editor {
  const editor = new Editor({ extensions, onBeforeCreate: openOnStoredContent(stored) })
  editors.push(editor)
  return editor
}

/** The same editor without groups: what every edit must come out as. */
function plainExtensions() {
  const plainDoc = Node.create({ name: 'doc', topNode: true, content: 'block+' })
  return [plainDoc, ...editorExtensions().filter((e) => !['doc', GROUP_NODE, 'blockGroups'].includes(e.name))]
}

const serialisers = new WeakMap<Editor, DocumentHtml>()
function html(editor: Editor): string {
  let serialiser = serialisers.get(editor)
  if (!serialiser) serialisers.set(editor, (serialiser = new DocumentHtml(editor.schema)))
  return serialiser.of(editor.state.doc)
}

/** The position of the text start or end of the index-th block, grouped or not. */
function textPos(doc: PmNode, index: number, end: boolean): number {
  let seen = 0
  let found = -1
  doc.descendants((node, pos, parent) => {
    if (found >= 0) return false
    if (node.type.name === GROUP_NODE) return true
    if (parent !== doc && parent?.type.name !== GROUP_NODE) return false
    if (seen++ === index) found = end ? pos + node.nodeSize - 1 : pos + 1
    return false
  })
  const $pos = doc.resolve(found)
  return TextSelection.near($pos, end ? -1 : 1).from
}

/** The block indexes at which the groups start. */
function blockCount(doc: PmNode): number {
  let n = 0
  forEachBlock(doc, () => n++)
  return n
}

function groupStartsOf(doc: PmNode): number[] {
  const starts: number[] = []
  let seen = 0
  doc.forEach((child) => {
    if (child.type.name === GROUP_NODE) starts.push(seen)
    seen += child.type.name === GROUP_NODE ? child.childCount : 1
  })
  return starts
}

function expectSoundGroups(editor: Editor) {
  const { doc, selection } = editor.state
  if (doc.firstChild?.type.name !== GROUP_NODE) return
  doc.forEach((child) => {
    expect(child.type.name).toBe(GROUP_NODE)
    if (doc.childCount > 1) expect(child.childCount).toBeGreaterThanOrEqual(GROUP_MIN)
    // A group starts only where no top margin meets its edge.
    if (child !== doc.firstChild) expect(['heading', 'horizontalRule']).not.toContain(child.firstChild!.type.name)
  })
  // The selection's blocks lie inside one group, none at its edge (unless at the document's).
  const { $from, $to } = selection
  if ($from.depth >= 2 && $to.depth >= 2) {
    expect($from.index(0)).toBe($to.index(0))
    const group = $from.node(1)
    if ($from.index(0) > 0) expect($from.index(1)).toBeGreaterThan(0)
    if ($to.index(0) < doc.childCount - 1) expect($to.index(1)).toBeLessThan(group.childCount - 1)
  }
}

describe('groups of blocks in a long document', () => {
  it('opens a long note in groups whose HTML is the note\'s, and a short one without', () => {
    const stored = longNote(400)
    const grouped = opened(stored)
    const plain = opened(stored, plainExtensions())
    expect(grouped.state.doc.firstChild?.type.name).toBe(GROUP_NODE)
    expect(grouped.state.doc.childCount).toBeGreaterThan(5)
    expect(blockCount(grouped.state.doc)).toBe(plain.state.doc.childCount)
    expect(html(grouped)).toBe(html(plain))
    expect(html(grouped)).not.toContain('rte-group')
    for (const child of groupSizes(grouped.state.doc)) expect(child).toBeLessThanOrEqual(GROUP_MAX)
    expectSoundGroups(grouped)

    const short = opened(longNote(40))
    expect(short.state.doc.firstChild?.type.name).not.toBe(GROUP_NODE)
  })

  it('edits at and across group edges come out as they do without groups, undo included', () => {
    const stored = longNote(300)
    const grouped = opened(stored)
    const plain = opened(stored, plainExtensions())
    const edges = groupStartsOf(grouped.state.doc).slice(1, 4)
    expect(edges.length).toBe(3)

    let steps = 0
    const both = (step: (e: Editor) => void) => {
      step(grouped)
      step(plain)
      steps++
      expect(html(grouped), `after step ${steps}`).toBe(html(plain))
      expectSoundGroups(grouped)
    }
    const caret = (index: number, end: boolean) => (e: Editor) =>
      e.commands.setTextSelection(textPos(e.state.doc, index, end))

    const [a, b, c] = edges
    // Backspace at the start of a group's first block joins it to the block before.
    both(caret(a, false))
    both((e) => e.commands.keyboardShortcut('Backspace'))
    both((e) => e.commands.insertContent('joined'))
    // Delete at the end of a group's last block joins the next one to it.
    both(caret(b - 1, true))
    both((e) => e.commands.keyboardShortcut('Delete'))
    // A selection across an edge made into a list, then bold.
    both((e) => e.commands.setTextSelection({ from: textPos(e.state.doc, c - 2, false) + 2, to: textPos(e.state.doc, c + 1, false) + 3 }))
    both((e) => e.commands.toggleBulletList())
    both((e) => e.commands.toggleBold())
    // Many new lines in one place grow a group beyond its size.
    both(caret(a + 3, true))
    for (let i = 0; i < GROUP_MAX + 10; i++) {
      both((e) => e.commands.keyboardShortcut('Enter'))
      both((e) => e.commands.insertContent(`new ${i}`))
    }
    expect(Math.max(...groupSizes(grouped.state.doc))).toBeLessThanOrEqual(GROUP_MAX)
    // Everything selected and typed over: a short document again, without groups.
    both((e) => e.commands.selectAll())
    both((e) => e.commands.toggleItalic())
    both((e) => e.commands.insertContent('all gone'))
    expect(grouped.state.doc.firstChild?.type.name).not.toBe(GROUP_NODE)
    for (let i = 0; i < 6; i++) both((e) => e.commands.undo())
    for (let i = 0; i < 3; i++) both((e) => e.commands.redo())
  })

  it('a short note that a paste makes long is grouped, with the text it would have without groups', () => {
    const grouped = opened(longNote(40))
    const plain = opened(longNote(40), plainExtensions())
    for (const e of [grouped, plain]) {
      e.commands.setTextSelection(textPos(e.state.doc, 20, true))
      e.commands.insertContent(longNote(400))
    }
    expect(grouped.state.doc.firstChild?.type.name).toBe(GROUP_NODE)
    expect(html(grouped)).toBe(html(plain))
    expectSoundGroups(grouped)
    for (const size of groupSizes(grouped.state.doc)) expect(size).toBeLessThanOrEqual(GROUP_MAX)
  })

  it('a selection that moves over the document never leaves its blocks at a group edge', () => {
    const editor = opened(longNote(260))
    const total = blockCount(editor.state.doc)
    const before = html(editor)
    for (let i = 0; i < total; i += 7) {
      editor.commands.setTextSelection(textPos(editor.state.doc, i, i % 2 === 0))
      expectSoundGroups(editor)
    }
    expect(html(editor)).toBe(before)
  })
})

function groupSizes(doc: PmNode): number[] {
  const sizes: number[] = []
  doc.forEach((child) => sizes.push(child.childCount))
  return sizes
}
