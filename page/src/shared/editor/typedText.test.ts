import { Editor } from '@tiptap/core'
import { NodeSelection, TextSelection } from '@tiptap/pm/state'
import { undo } from '@tiptap/pm/history'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { openOnStoredContent } from './content'
import { editorExtensions } from './extensions'
import { editorsOfEachCase, plainExtensions } from './testEditors'

const editors = editorsOfEachCase()

function opened(stored: string, grouped: boolean): Editor {
  const element = document.body.appendChild(document.createElement('div'))
  const editor = new Editor({ element, extensions: grouped ? editorExtensions() : plainExtensions(), onBeforeCreate: openOnStoredContent(stored) })
  editors.push(editor)
  editor.view.focus()
  return editor
}

const textOf = (editor: Editor) => editor.state.doc.textBetween(0, editor.state.doc.content.size, '\n')

afterEach(() => {
  vi.restoreAllMocks()
})

/**
 * Gives every box and the caret a size, and counts the times ProseMirror's
 * scroll to the selection measured the editable element on its way up.
 */
function scrolls(editor: Editor): () => number {
  const box = () => new DOMRect(10, 10, 100, 20)
  // The window's scroll itself is not there to see.
  vi.spyOn(window, 'scrollBy').mockImplementation(() => {})
  const boxes = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(box)
  vi.spyOn(Range.prototype, 'getBoundingClientRect').mockImplementation(box)
  vi.spyOn(Range.prototype, 'getClientRects').mockImplementation(() => [box()] as unknown as DOMRectList)
  return () => boxes.mock.contexts.filter((element) => element === editor.view.dom).length
}

/** Text typed by the engine into the text node of `line` before `at`, the caret after it, read back by the editor. */
async function engineTypes(editor: Editor, line: string, at: number, text: string) {
  const walker = document.createTreeWalker(editor.view.dom, NodeFilter.SHOW_TEXT)
  let node: Text | null = null
  while (!node && walker.nextNode()) if (walker.currentNode.nodeValue === line) node = walker.currentNode as Text
  if (!node) throw new Error(`no text node "${line}"`)
  const pos = editor.view.posAtDOM(node, at)
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)))
  node.insertData(at, text)
  getSelection()!.collapse(node, at + text.length)
  // The DOM observer's records arrive in a microtask.
  await Promise.resolve()
  ;(editor.view as unknown as { domObserver: { flush(): void } }).domObserver.flush()
}

const lines = (n: number) => Array.from({ length: n }, (_, i) => `<p>Line ${i}</p>`).join('')

// Text the engine typed (and scrolled to) is read back without a scroll of
// ProseMirror's own; text ProseMirror inserts itself keeps it. Both stay one
// undoable change with the spaces as typed.
describe('text typed into the editor', () => {
  it.each([
    ['a short note', lines(6), false],
    ['a long grouped note', lines(300), true],
  ])('in %s is read back as typed, undone exactly and not scrolled to again', async (_name, html, grouped) => {
    const editor = opened(html, grouped)
    const before = textOf(editor)
    const rects = scrolls(editor)
    await engineTypes(editor, 'Line 3', 4, '  a b ')
    expect(textOf(editor)).toBe(before.replace('Line 3', 'Line  a b  3'))
    expect(editor.state.doc.textBetween(0, editor.state.selection.from, '\n').endsWith('Line  a b ')).toBe(true)
    expect(rects()).toBe(0)
    undo(editor.state, editor.view.dispatch)
    expect(textOf(editor)).toBe(before)
  })

  it.each([
    ['a short note', lines(6), false],
    ['a long grouped note', lines(300), true],
  ])('in %s puts a typed tab in as spaces, undone with it', async (_name, html, grouped) => {
    const editor = opened(html, grouped)
    const before = textOf(editor)
    await engineTypes(editor, 'Line 3', 4, '\tx\t')
    expect(textOf(editor)).toBe(before.replace('Line 3', 'Line    x     3'))
    expect(editor.state.doc.textBetween(0, editor.state.selection.from, '\n').endsWith('Line    x    ')).toBe(true)
    undo(editor.state, editor.view.dispatch)
    expect(textOf(editor)).toBe(before)
  })

  it('over a selected rule is inserted by ProseMirror and scrolled to', () => {
    const editor = opened(`${lines(2)}<hr>${lines(2)}`, false)
    let rule = -1
    editor.state.doc.descendants((node, pos) => {
      if (node.type.name === 'horizontalRule') rule = pos
    })
    editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, rule)))
    const rects = scrolls(editor)
    editor.view.dom.dispatchEvent(new KeyboardEvent('keypress', { key: 'x', charCode: 120, bubbles: true, cancelable: true }))
    expect(textOf(editor)).toContain('x')
    expect(rects()).toBeGreaterThan(0)
  })
})
