import { Editor } from '@tiptap/core'
import { DOMSerializer, Node as PmNode } from '@tiptap/pm/model'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { openOnStoredContent } from './content'
import { DocumentHtml } from './changes'
import { UNDRAWN_ATTR } from './drawing'
import { editorExtensions } from './extensions'
import { RichTextEditor } from './RichTextEditor'
import { editorsOfEachCase } from './testEditors'
import '../i18n'

const editors = editorsOfEachCase()

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

/** A long note of paragraphs and the other blocks the editor writes. */
const longNote = (blocks: number) =>
  Array.from({ length: blocks }, (_, i) =>
    i % 25 === 7 ? `<ul class="todo"><li data-checked="true"><p>done ${i}</p></li></ul>` : `<p>Line ${i} with <strong>bold</strong> words.</p>`,
  ).join('')

function opened(stored: string): Editor {
  const element = document.body.appendChild(document.createElement('div'))
  const editor = new Editor({ element, extensions: editorExtensions(), onBeforeCreate: openOnStoredContent(stored) })
  editor.on('destroy', () => element.remove())
  editors.push(editor)
  return editor
}

const standIns = (editor: Editor) => editor.view.dom.querySelectorAll(`:scope > [${UNDRAWN_ATTR}]`)
const drawnText = (editor: Editor) => editor.view.dom.textContent ?? ''

describe('drawing a long document', () => {
  it('draws the start first and the rest while idle, as a whole drawing draws it, the HTML the same all along', () => {
    const stored = longNote(600)
    const editor = opened(stored)
    const html = new DocumentHtml(editor.schema)
    const groups = editor.state.doc.childCount
    expect(groups).toBeGreaterThan(10)
    expect(standIns(editor).length).toBe(groups - 2)
    expect(drawnText(editor)).toContain('Line 0 ')
    expect(drawnText(editor)).not.toContain('Line 599 ')
    expect(html.of(editor.state.doc)).toBe(stored)

    vi.runAllTimers()
    expect(standIns(editor).length).toBe(0)
    expect(drawnText(editor)).toBe(editor.state.doc.textContent)
    // The view drawn anew, every group at once, is the same.
    const drawn = editor.view.dom.innerHTML
    editor.view.setProps({ nodeViews: {} })
    expect(editor.view.dom.innerHTML).toBe(drawn)
    expect(html.of(editor.state.doc)).toBe(stored)
  })

  it.each([
    ['the end, by Ctrl+End', (e: Editor) => e.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', ctrlKey: true, bubbles: true }))],
    ['the middle, by a selection set there', (e: Editor) => e.commands.setTextSelection(Math.floor(e.state.doc.content.size / 2))],
    ['everything, by select-all', (e: Editor) => e.commands.selectAll()],
  ])('draws the groups around a selection moved to %s in the same update', (_name, move) => {
    const editor = opened(longNote(600))
    editor.view.focus()
    const before = standIns(editor).length
    move(editor)
    const { $from, $to } = editor.state.selection
    const top = Array.from(editor.view.dom.children)
    for (let i = Math.max(0, $from.index(0) - 1); i <= Math.min(top.length - 1, $to.index(0) + 1); i++)
      expect(top[i].hasAttribute(UNDRAWN_ATTR), `group ${i}`).toBe(false)
    expect(standIns(editor).length).toBeLessThan(before)
    // The DOM selection lies in drawn text.
    const focus = getSelection()?.focusNode ?? null
    expect(editor.view.dom.contains(focus)).toBe(true)
    expect((focus instanceof Element ? focus : focus?.parentElement)?.closest(`[${UNDRAWN_ATTR}]`)).toBeNull()
  })

  it('marks the groups still to draw once, not again at each group drawn or key', () => {
    const made = vi.spyOn(DecorationSet, 'create')
    try {
      const editor = opened(`<p>first</p>${'<hr>'.repeat(3000)}`)
      const groups = editor.state.doc.childCount
      expect(groups).toBeGreaterThan(50)
      editor.commands.setTextSelection(2)
      for (const key of 'abc') editor.commands.insertContent(key)
      vi.runAllTimers()
      expect(standIns(editor).length).toBe(0)
      expect(made.mock.calls.length).toBeLessThanOrEqual(2)
    } finally {
      made.mockRestore()
    }
  })

  it('makes the marks of thousands of groups in one walk, the very set ProseMirror would make of them', () => {
    const made = vi.spyOn(DecorationSet, 'create')
    let editor: Editor
    try {
      editor = opened(`<p>first</p>${'<hr>'.repeat(3000)}`)
      // ProseMirror's own making offers every mark to each child of the document: groups times marks.
      for (const [doc, decorations] of made.mock.calls) expect(doc.childCount * decorations.length).toBeLessThan(1000)
    } finally {
      made.mockRestore()
    }
    const { doc } = editor.state
    let marks = DecorationSet.empty
    editor.view.someProp('decorations', (f) => {
      const set = f.call(editor.view, editor.state)
      if (set instanceof DecorationSet && set.find().some((m) => m.spec.undrawn)) marks = set
    })
    const found = marks.find()
    expect(found.length).toBe(standIns(editor).length)
    const reference = DecorationSet.create(doc, found.map((m) => Decoration.node(m.from, m.to, {}, m.spec)))
    const spans = (set: DecorationSet) => set.find().map((m) => [m.from, m.to, m.spec.undrawn])
    expect(spans(marks)).toEqual(spans(reference))
    // The view finds each group's mark from the group.
    doc.forEach((child, offset) => expect(spans(marks.forChild(offset, child) as DecorationSet)).toEqual(spans(reference.forChild(offset, child) as DecorationSet)))
  })

  it('draws the groups left while idle in a few updates of the view, not one for each', () => {
    const editor = opened(`<p>first</p>${'<hr>'.repeat(3000)}`)
    const groups = standIns(editor).length
    expect(groups).toBeGreaterThan(50)
    let updates = 0
    editor.on('transaction', () => updates++)
    vi.runAllTimers()
    expect(standIns(editor).length).toBe(0)
    // The test's clock stands still, so each update draws twice as many as the one before.
    expect(updates).toBeLessThanOrEqual(Math.ceil(Math.log2(groups + 1)))
  })

  it.each([
    ['past a long task', 60],
    ['past the slice', 30],
  ])('draws the groups left while idle in few updates, each within 40 ms unless its own cost alone is, where that cost is %s', (_name, own) => {
    const editor = opened(`<p>first</p>${'<hr>'.repeat(12000)}`)
    const groups = standIns(editor).length
    // Each update costs `own` ms, and a fifth of a millisecond for each group it draws.
    let clock = 0
    const now = vi.spyOn(performance, 'now').mockImplementation(() => clock)
    const took: number[] = []
    let left = groups
    editor.on('transaction', () => {
      const drawn = left - standIns(editor).length
      left -= drawn
      took.push(own + 0.2 * drawn)
      clock += own + 0.2 * drawn
    })
    try {
      vi.runAllTimers()
    } finally {
      now.mockRestore()
    }
    expect(standIns(editor).length).toBe(0)
    expect(took.length).toBeLessThan(groups / 4)
    if (own < 40) expect(Math.max(...took)).toBeLessThanOrEqual(40.2)
  })

  it('keeps each mark inside its group, where the view finds it from the group, not among the marks it goes over for every group', () => {
    const editor = opened(`<p>first</p>${'<hr>'.repeat(3000)}`)
    const { state } = editor
    let marks: DecorationSet | null = null
    editor.view.someProp('decorations', (f) => {
      const set = f.call(editor.view, state)
      if (set && set !== DecorationSet.empty && (set as DecorationSet).find().some((m) => m.spec.undrawn)) marks = set as DecorationSet
    })
    const found = (marks as DecorationSet | null)?.find().filter((m) => m.spec.undrawn) ?? []
    expect(found.length).toBe(standIns(editor).length)
    for (const mark of found) expect(state.doc.resolve(mark.from).depth).toBe(1)
  })

  it('looks over the marks only when a group was drawn or an edit moved them, not at every look of the view', () => {
    const editor = opened(`<p>first</p>${'<hr>'.repeat(3000)}`)
    const groups = editor.state.doc.childCount
    expect(groups).toBeGreaterThan(50)
    const looked = vi.spyOn(DecorationSet.prototype, 'find')
    try {
      // Moves of the caret within the first group draw nothing: no mark is looked at.
      for (let i = 0; i < 20; i++) editor.commands.setTextSelection(1 + (i % 5))
      expect(looked.mock.calls.length).toBe(0)
      // A key is an edit: the marks are looked over once for it, and still only the changed group loses its mark.
      editor.commands.insertContent('x')
      expect(looked.mock.calls.length).toBeGreaterThan(0)
      expect(standIns(editor).length).toBe(groups - 2)
    } finally {
      looked.mockRestore()
    }
    vi.runAllTimers()
    expect(standIns(editor).length).toBe(0)
  })

  it('checks the marks an edit moved in one walk, not by looking each mark\'s group up by its place', () => {
    const editor = opened(`<p>first</p>${'<hr>'.repeat(3000)}`)
    const groups = editor.state.doc.childCount
    const looked = vi.spyOn(PmNode.prototype, 'nodeAt')
    try {
      editor.commands.setTextSelection(2)
      editor.commands.insertContent('x')
      // Each look-up by place goes over the groups before it.
      expect(looked.mock.calls.length).toBeLessThan(groups)
      expect(standIns(editor).length).toBe(groups - 2)
    } finally {
      looked.mockRestore()
    }
    vi.runAllTimers()
    expect(standIns(editor).length).toBe(0)
  })

  it('takes the mark off a group drawn without an edit from that group alone, not by going over every mark', () => {
    const editor = opened(`<p>first</p>${'<hr>'.repeat(3000)}`)
    const groups = editor.state.doc.childCount
    const before = standIns(editor).length
    const looked = vi.spyOn(PmNode.prototype, 'nodeAt')
    try {
      // The caret put in the last rules draws the groups around it, and only those.
      editor.commands.setTextSelection(editor.state.doc.content.size - 1)
      expect(standIns(editor).length).toBe(before - 2)
      expect(looked.mock.calls.length).toBeLessThan(groups)
    } finally {
      looked.mockRestore()
    }
    vi.runAllTimers()
    expect(standIns(editor).length).toBe(0)
  })

  it('draws a group as it comes near the view, and an edit draws what it changes', () => {
    const watched: { callback: IntersectionObserverCallback; targets: Element[] }[] = []
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        targets: Element[] = []
        constructor(callback: IntersectionObserverCallback) {
          watched.push({ callback, targets: this.targets })
        }
        observe(el: Element) {
          this.targets.push(el)
        }
        unobserve() {}
        disconnect() {}
      },
    )
    vi.stubGlobal('requestIdleCallback', () => 0)
    vi.stubGlobal('cancelIdleCallback', () => {})
    const editor = opened(longNote(600))
    vi.advanceTimersToNextFrame()
    expect(watched.length).toBe(1)
    const [{ callback, targets }] = watched
    const standIn = standIns(editor)[3]
    expect(targets).toContain(standIn)
    const index = Array.from(editor.view.dom.children).indexOf(standIn)
    callback([{ target: standIn, isIntersecting: true } as unknown as IntersectionObserverEntry], {} as IntersectionObserver)
    expect(editor.view.dom.children[index].hasAttribute(UNDRAWN_ATTR)).toBe(false)
    expect(editor.view.dom.children[index].textContent).toBe(editor.state.doc.child(index).textContent)

    // A change made away from the selection (a checklist item ticked by a click) draws its group.
    const far = standIns(editor).length - 1
    const group = Array.from(editor.view.dom.children).indexOf(standIns(editor)[far])
    let pos = 0
    for (let i = 0; i < group; i++) pos += editor.state.doc.child(i).nodeSize
    editor.view.dispatch(editor.state.tr.insertText('x', pos + 2))
    expect(editor.view.dom.children[group].hasAttribute(UNDRAWN_ATTR)).toBe(false)
    expect(editor.view.dom.children[group].textContent).toBe(editor.state.doc.child(group).textContent)
  })

  it('draws each block of a short note once when it opens', () => {
    const draws = vi.spyOn(DOMSerializer, 'renderSpec')
    render(<RichTextEditor html={longNote(40)} onChange={() => {}} />)
    const paragraphs = draws.mock.calls.filter(([, spec]) => Array.isArray(spec) && spec[0] === 'p').length
    expect(paragraphs).toBe(40)
    cleanup()
  })

  it('draws nothing more when the editor goes away, and still reports the last change', () => {
    const onChange = vi.fn()
    const { container, unmount } = render(<RichTextEditor html={longNote(600)} onChange={onChange} />)
    const editor = (container.querySelector('.rte-content') as HTMLElement & { editor: Editor }).editor
    act(() => vi.runAllTimers())
    act(() => {
      editor.commands.setTextSelection(editor.state.doc.content.size - 2)
      editor.commands.insertContent('typed last')
    })
    const draws = vi.spyOn(DOMSerializer, 'renderSpec')
    unmount()
    expect(draws).not.toHaveBeenCalled()
    expect(onChange.mock.calls.at(-1)?.[0]).toContain('typed last')
    cleanup()
  })
})

describe('opening notes one after another', () => {
  it('leaves the page\'s style sheets as they are', () => {
    const head = () => Array.from(document.head.childNodes)
    const before = head()
    const { rerender, unmount } = render(<RichTextEditor key="a" html={longNote(200)} onChange={() => {}} />)
    expect(head()).toEqual(before)
    rerender(<RichTextEditor key="b" html="<p>short</p>" onChange={() => {}} />)
    expect(head()).toEqual(before)
    unmount()
    expect(head()).toEqual(before)
    cleanup()
  })
})
