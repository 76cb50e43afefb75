import { Editor } from '@tiptap/core'
import type { Node as PmNode } from '@tiptap/pm/model'
import { NodeSelection, Selection, TextSelection } from '@tiptap/pm/state'
import { describe, expect, it } from 'vitest'
import { DocumentHtml } from './changes'
import { openOnStoredContent } from './content'
import { editorExtensions } from './extensions'
import { GROUP_MAX, GROUP_MIN, GROUP_NODE, forEachBlock, weightOf } from './groups'
import { editorsOfEachCase, plainExtensions } from './testEditors'

const editors = editorsOfEachCase()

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
  let before: PmNode | null = null
  doc.forEach((child) => {
    const previous = before
    before = child
    expect(child.type.name).toBe(GROUP_NODE)
    // Its size as groups count it: a list or a quote counts what it holds.
    let size = 0
    child.forEach((block) => (size += weightOf(block)))
    if (doc.childCount > 1) expect(size).toBeGreaterThanOrEqual(GROUP_MIN)
    // A group starts only where no top margin meets its edge, or at a rule right after a rule, or a heading right after one of its level.
    if (child === doc.firstChild) return
    const first = child.firstChild!
    const last = (previous as PmNode | null)?.lastChild
    if (first.type.name === 'horizontalRule') expect(last?.type.name).toBe('horizontalRule')
    if (first.type.name === 'heading') expect([last?.type.name, last?.attrs.level]).toEqual(['heading', first.attrs.level])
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

  /**
   * A long note opened with and without groups, and `both`, which makes one
   * edit in each and wants the same HTML and sound groups after it. The edits
   * at the edges come first in every case that needs them, made unchecked
   * where a case has checked them already: a case then starts from the same
   * document and history as the one long sequence it was cut from.
   */
  function editsAtEdges(checked: boolean) {
    const stored = longNote(300)
    const grouped = opened(stored)
    const plain = opened(stored, plainExtensions())
    const edges = groupStartsOf(grouped.state.doc).slice(1, 4)
    expect(edges.length).toBe(3)

    let steps = 0
    let checking = checked
    const both = (step: (e: Editor) => void) => {
      step(grouped)
      step(plain)
      steps++
      if (!checking) return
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
    checking = true
    return { grouped, both, caret, a }
  }

  it('keeps long runs of line breaks in groups of a few hundred lines, with the text they have without groups', () => {
    const breaksIn = (node: PmNode) => {
      let n = 0
      node.descendants((child) => {
        if (child.type.name === 'hardBreak') n++
      })
      return n
    }
    // One paragraph read as blocks of breaks, and blocks each under the count that cuts them, too few to group by number.
    for (const stored of [`<p>many${'<br>'.repeat(20000)}end</p>`, `<p>short</p>${`<p>lines${'<br>x'.repeat(200)}</p>`.repeat(100)}`]) {
      const grouped = opened(stored)
      const plain = opened(stored, plainExtensions())
      expect(grouped.state.doc.firstChild?.type.name).toBe(GROUP_NODE)
      grouped.state.doc.forEach((group) => expect(breaksIn(group)).toBeLessThanOrEqual(256))
      expect(html(grouped)).toBe(html(plain))
      // Lines typed at the end and the start come out as without groups, the groups as bounded.
      for (const e of [grouped, plain]) {
        e.commands.setTextSelection(textPos(e.state.doc, blockCount(e.state.doc) - 1, true))
        for (let i = 0; i < 3; i++) e.commands.keyboardShortcut('Shift-Enter')
        e.commands.insertContent('typed at the end')
        e.commands.setTextSelection(textPos(e.state.doc, 0, false))
        e.commands.keyboardShortcut('Enter')
      }
      expect(html(grouped)).toBe(html(plain))
      grouped.state.doc.forEach((group) => expect(breaksIn(group)).toBeLessThanOrEqual(3 * 256))
    }
  })

  it('keeps a long run of rules in groups, which start at a rule only after a rule, also once the rule before goes', () => {
    const stored = `<p>first</p>${'<hr>'.repeat(400)}<p>between</p>${'<hr>'.repeat(200)}`
    const grouped = opened(stored)
    const plain = opened(stored, plainExtensions())
    expect(grouped.state.doc.childCount).toBeGreaterThan(10)
    grouped.state.doc.forEach((group) => expect(group.childCount).toBeLessThanOrEqual(GROUP_MAX))
    expectSoundGroups(grouped)
    expect(html(grouped)).toBe(html(plain))
    /** The position before the index-th block, grouped or not. */
    const blockPos = (doc: PmNode, index: number) => {
      let seen = 0
      let found = -1
      doc.descendants((node, pos, parent) => {
        if (found >= 0 || node.type.name === GROUP_NODE) return found < 0
        if (parent === doc || parent?.type.name === GROUP_NODE) if (seen++ === index) found = pos
        return false
      })
      return found
    }
    // The rule before a group's first one taken out, at a few groups: they stay sound, the text as without groups.
    for (const group of [3, 5, 8]) {
      const starts = groupStartsOf(grouped.state.doc)
      const index = starts[group] - 1
      for (const editor of [grouped, plain]) {
        const pos = blockPos(editor.state.doc, index)
        editor.view.dispatch(editor.state.tr.delete(pos, pos + 1))
      }
      expectSoundGroups(grouped)
      expect(html(grouped)).toBe(html(plain))
    }
  })

  it('keeps long runs of headings in groups, which start at a heading only after one of its level, also once that one changes', () => {
    const stored = `<p>first</p>${'<h2>two</h2>'.repeat(300)}<h3>three</h3>${'<h3>three</h3><h2>two</h2>'.repeat(20)}${'<h3>three</h3>'.repeat(200)}`
    const grouped = opened(stored)
    const plain = opened(stored, plainExtensions())
    expect(grouped.state.doc.childCount).toBeGreaterThan(10)
    grouped.state.doc.forEach((group) => expect(group.childCount).toBeLessThanOrEqual(GROUP_MAX))
    expectSoundGroups(grouped)
    expect(html(grouped)).toBe(html(plain))
    // The heading before a group's first one made of the other level, at a few groups: they stay sound, the text as without groups.
    for (const group of [2, 4, groupStartsOf(grouped.state.doc).length - 2]) {
      const index = groupStartsOf(grouped.state.doc)[group] - 1
      for (const editor of [grouped, plain]) {
        const at = textPos(editor.state.doc, index, false)
        const level = editor.state.doc.resolve(at).parent.attrs.level as number
        editor.chain().setTextSelection(at).setHeading({ level: level === 2 ? 3 : 2 }).run()
      }
      expectSoundGroups(grouped)
      expect(html(grouped)).toBe(html(plain))
    }
    // A heading cut at its breaks is held in groups of a few hundred lines too.
    const long = `<h2>${'line<br>'.repeat(5000)}</h2>`
    const cut = opened(long)
    expect(cut.state.doc.childCount).toBeGreaterThan(10)
    cut.state.doc.forEach((group) => {
      let breaks = 0
      group.descendants((node) => {
        if (node.type.name === 'hardBreak') breaks++
      })
      expect(breaks).toBeLessThanOrEqual(256)
    })
    expect(html(cut)).toBe(html(opened(long, plainExtensions())))
  })

  it('edits at and across group edges come out as they do without groups', () => {
    editsAtEdges(true)
  })

  it('after edits at the edges, many new lines, everything typed over, undo and redo come out as they do without groups', () => {
    const { grouped, both, caret, a } = editsAtEdges(false)
    // Many new lines in one place grow a group beyond its size: ten more
    // than it has room for.
    both(caret(a + 3, true))
    const lines = GROUP_MAX - groupSizeAt(grouped.state.doc, a + 3) + 10
    for (let i = 0; i < lines; i++) {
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
    // Two 300-block editors compared after each of some 170 steps: long on a busy machine.
  }, 60000)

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

/** The number of blocks in the group that holds the index-th block. */
function groupSizeAt(doc: PmNode, index: number): number {
  let seen = 0
  let size = 0
  doc.forEach((child) => {
    if (size > 0) return
    seen += child.childCount
    if (seen > index) size = child.childCount
  })
  return size
}

function groupSizes(doc: PmNode): number[] {
  const sizes: number[] = []
  doc.forEach((child) => sizes.push(child.childCount))
  return sizes
}

/** A position of the plain document in the grouped one: the same place among the same blocks. */
function groupedPos(doc: PmNode, plain: number): number {
  let seenPlain = 0
  let pos = 0
  for (let i = 0; i < doc.childCount; i++) {
    const child = doc.child(i)
    const plainSize = child.type.name === GROUP_NODE ? child.content.size : child.nodeSize
    if (plain <= seenPlain + plainSize && child.type.name === GROUP_NODE) return pos + 1 + (plain - seenPlain)
    if (plain < seenPlain + plainSize) return pos + (plain - seenPlain)
    seenPlain += plainSize
    pos += child.nodeSize
  }
  return pos
}

/** A position of the grouped document in the plain one. */
function plainPos(doc: PmNode, grouped: number): number {
  let out = grouped
  doc.forEach((child, offset) => {
    if (child.type.name !== GROUP_NODE || offset >= grouped) return
    out -= grouped >= offset + child.nodeSize ? 2 : 1
  })
  return out
}

/** The texts around where two texts part, or '' when they are the same. */
function firstDifference(a: string, b: string): string {
  if (a === b) return ''
  let i = 0
  while (a[i] === b[i]) i++
  return `${a.slice(Math.max(0, i - 60), i + 60)}\n  instead of\n${b.slice(Math.max(0, i - 60), i + 60)}`
}

/** A small seeded random source, so a failing run can be run again. */
function random(seed: number) {
  let s = seed >>> 0
  return () => {
    s = (s + 0x6d2b79f5) >>> 0
    let t = s
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

/** A long note of every kind of block the editor makes, in a random order. */
function mixedNote(blocks: number, next: () => number): string {
  const kinds = [
    (i: number) => `<p>Line ${i} with <strong>bold</strong> text</p>`,
    (i: number) => `<p>Line ${i}</p>`,
    (i: number) => `<p></p>`.repeat(1 + (i % 2)),
    (i: number) => `<h2>Head ${i}</h2>`,
    (i: number) => `<h3>Sub ${i}</h3>`,
    () => '<hr>',
    (i: number) => `<ul><li><p>item ${i}</p></li><li><p>next ${i}</p><ul><li><p>deep ${i}</p></li></ul></li></ul>`,
    (i: number) => `<ol><li><p>one ${i}</p></li><li><p>two ${i}</p></li></ol>`,
    (i: number) => `<ul class="todo"><li data-checked="true"><p>done ${i}</p></li><li><p>open ${i}</p></li></ul>`,
    (i: number) => `<blockquote><p>said ${i}</p><p>more ${i}</p></blockquote>`,
  ]
  let out = ''
  for (let i = 0; i < blocks; i++) out += kinds[Math.floor(next() * kinds.length)](i)
  return out
}

// The editor's commands on lists, quotes and blocks, as the toolbar, the
// shortcuts and the keys run them.
const commandSteps: [string, (e: Editor) => unknown][] = [
  ['bulleted list', (e) => e.commands.toggleBulletList()],
  ['numbered list', (e) => e.commands.toggleOrderedList()],
  ['checklist', (e) => e.chain().toggleBulletList().updateAttributes('bulletList', { todo: true }).run()],
  ['lift item', (e) => e.commands.liftListItem('listItem')],
  ['sink item', (e) => e.commands.sinkListItem('listItem')],
  ['split item', (e) => e.commands.splitListItem('listItem')],
  ['quote', (e) => e.commands.toggleBlockquote()],
  ['lift', (e) => e.commands.lift('blockquote')],
  ['lift empty block', (e) => e.commands.liftEmptyBlock()],
  ['clear nodes', (e) => e.commands.clearNodes()],
  ['heading', (e) => e.commands.toggleHeading({ level: 2 })],
  ['join backward', (e) => e.commands.joinBackward()],
  ['join forward', (e) => e.commands.joinForward()],
  // ProseMirror's own join upwards throws on some selections; it must throw on the same ones.
  ['join up', (e) => e.commands.joinUp()],
  ['join down', (e) => e.commands.joinDown()],
  ['Enter', (e) => e.commands.keyboardShortcut('Enter')],
  ['Backspace', (e) => e.commands.keyboardShortcut('Backspace')],
  ['Delete', (e) => e.commands.keyboardShortcut('Delete')],
  ['Tab', (e) => e.commands.keyboardShortcut('Tab')],
  ['Shift-Tab', (e) => e.commands.keyboardShortcut('Shift-Tab')],
  ['type', (e) => e.commands.insertContent('x')],
  ['undo', (e) => e.commands.undo()],
  ['redo', (e) => e.commands.redo()],
]

describe('the editor\'s commands with and without groups', () => {
  it('a numbered line and the plain lines after it become one bulleted list, as in a short note', () => {
    const stored = longNote(200).replace('<p>Line 31: ', '<ol><li><p>Line 31: ').replace(/(<ol><li><p>Line 31: .*?<\/p>)/, '$1</li></ol>')
    const results = [opened(stored), opened(stored, plainExtensions())].map((e) => {
      e.commands.setTextSelection({ from: textPos(e.state.doc, 31, false), to: textPos(e.state.doc, 34, true) })
      e.commands.toggleBulletList()
      return html(e)
    })
    expect(results[0]).toContain('<ul><li><p>Line 31: ')
    expect(results[0]).toMatch(/<li><p>Line 34: [^]*?<\/p><\/li><\/ul><p>Line 35: /)
    expect(results[0]).toBe(results[1])
  })

  it.each([1, 2, 3, 4])('give the same text, selection and answer on the same random edits (seed %i)', (seed) => {
    const next = random(seed)
    const stored = mixedNote(160, next)
    const grouped = opened(stored)
    const plain = opened(stored, plainExtensions())
    expect(grouped.state.doc.firstChild?.type.name).toBe(GROUP_NODE)
    const log: string[] = []
    for (let step = 0; step < 250; step++) {
      // A caret, a selection over a few blocks or a selected rule, the same place in both.
      const size = plain.state.doc.content.size
      const $anchor = Selection.near(plain.state.doc.resolve(Math.floor(next() * size)))
      const $head = next() < 0.5 ? $anchor : Selection.near(plain.state.doc.resolve(Math.min(size, $anchor.from + Math.floor(next() * 120))))
      const anchor = $anchor.from
      const head = $anchor instanceof TextSelection && $head instanceof TextSelection ? $head.from : anchor
      for (const e of [plain, grouped]) {
        const at = (pos: number) => (e === plain ? pos : groupedPos(e.state.doc, pos))
        const sel = $anchor instanceof NodeSelection ? NodeSelection.create(e.state.doc, at(anchor)) : TextSelection.create(e.state.doc, at(anchor), at(head))
        e.view.dispatch(e.state.tr.setSelection(sel))
      }
      const [name, command] = commandSteps[Math.floor(next() * commandSteps.length)]
      log.push(`${name} at ${anchor}-${head}`)
      const at = `seed ${seed}, step ${step}: ${log.slice(-4).join(', ')}`
      const run = (e: Editor) => {
        try {
          return command(e)
        } catch (error) {
          return `threw ${String(error)}`
        }
      }
      const answers = [run(plain), run(grouped)]
      expect(answers[1], at).toBe(answers[0])
      expect(firstDifference(html(grouped), html(plain)), at).toBe('')
      const { from, to } = grouped.state.selection
      expect([plainPos(grouped.state.doc, from), plainPos(grouped.state.doc, to)], at).toEqual([plain.state.selection.from, plain.state.selection.to])
      expectSoundGroups(grouped)
    }
  }, 60000)
})
