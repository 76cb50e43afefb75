import { Editor } from '@tiptap/core'
import { TextSelection } from '@tiptap/pm/state'
import { undo } from '@tiptap/pm/history'
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushEditorChanges } from './changes'
import { openOnStoredContent } from './content'
import { editorExtensions } from './extensions'
import { RichTextEditor } from './RichTextEditor'
import { editorsOfEachCase } from './testEditors'
import '../i18n'

const editors = editorsOfEachCase()

afterEach(() => {
  cleanup()
  vi.useRealTimers()
})

const lines = (n: number) => Array.from({ length: n }, (_, i) => `<p>Line ${i}</p>`).join('')

function opened(stored: string): Editor {
  const element = document.body.appendChild(document.createElement('div'))
  const editor = new Editor({ element, extensions: editorExtensions(), onBeforeCreate: openOnStoredContent(stored) })
  editor.on('destroy', () => element.remove())
  editors.push(editor)
  editor.view.focus()
  return editor
}

const textOf = (editor: Editor) => editor.state.doc.textBetween(0, editor.state.doc.content.size, '\n')
const beforeCaret = (editor: Editor) => editor.state.doc.textBetween(0, editor.state.selection.from, '\n')

/**
 * A character typed by the engine into the text node of `line` at its end,
 * the caret after it, as the engine types: its beforeinput first. The caret
 * is put there first unless `keepSelection` (a document still to read).
 */
async function engineTypes(editor: Editor, line: string, char: string, { keepSelection = false } = {}) {
  const walker = document.createTreeWalker(editor.view.dom, NodeFilter.SHOW_TEXT)
  let node: Text | null = null
  while (!node && walker.nextNode()) if (walker.currentNode.nodeValue === line) node = walker.currentNode as Text
  if (!node) throw new Error(`no text node "${line}"`)
  const at = line.length
  if (!keepSelection) editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, editor.view.posAtDOM(node, at))))
  editor.view.dom.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: char, bubbles: true, cancelable: true }))
  node.insertData(at, char)
  getSelection()!.collapse(node, at + char.length)
  // The DOM observer's records arrive in a microtask.
  await Promise.resolve()
}

const afterFrame = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)))

describe('a typed character', () => {
  it('is read into the document once the frame that shows it is made, as one change with the caret after it', async () => {
    const editor = opened(lines(4))
    const before = textOf(editor)
    await engineTypes(editor, 'Line 2', 'x')
    expect(textOf(editor)).toBe(before)
    await afterFrame()
    expect(textOf(editor)).toBe(before.replace('Line 2', 'Line 2x'))
    expect(beforeCaret(editor).endsWith('Line 2x')).toBe(true)
    // Text put in again before the frame, with no key between, is read with the text that waits.
    await engineTypes(editor, 'Line 2x', 'y')
    await engineTypes(editor, 'Line 2xy', 'z', { keepSelection: true })
    expect(textOf(editor)).toContain('Line 2x\n')
    await afterFrame()
    expect(beforeCaret(editor).endsWith('Line 2xyz')).toBe(true)
    undo(editor.state, editor.view.dispatch)
    expect(textOf(editor)).toBe(before)
  })

  it.each([
    ['a key', (e: Editor) => e.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }))],
    ['an input method', (e: Editor) => e.view.dom.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }))],
    ['the focus leaving', (e: Editor) => e.view.dom.dispatchEvent(new FocusEvent('blur'))],
    ['the page hiding or the quit', () => flushEditorChanges()],
  ])('is read before that frame when %s comes first', async (_name, comes) => {
    const editor = opened(lines(4))
    await engineTypes(editor, 'Line 2', 'x')
    comes(editor)
    expect(textOf(editor)).toContain('Line 2x')
  })

  it('is read before a long document\'s groups are drawn, which keeps the caret after it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const editor = opened(lines(600))
    await engineTypes(editor, 'Line 2', 'x')
    // The drawing's idle slice was queued at opening, before the key.
    vi.advanceTimersToNextTimer()
    expect(beforeCaret(editor).endsWith('Line 2x')).toBe(true)
    vi.runAllTimers()
    expect(beforeCaret(editor).endsWith('Line 2x')).toBe(true)
  })

  /** The editor instance behind a rendered RichTextEditor. */
  const editorIn = (container: HTMLElement) => (container.querySelector('.rte-content') as HTMLElement & { editor: Editor }).editor

  it('is in the toolbar\'s change and in the content reported when the editor goes away', async () => {
    const onChange = vi.fn()
    const { container, unmount } = render(<RichTextEditor html="<p>Line 1</p><p>Line 2</p>" onChange={onChange} />)
    const editor = editorIn(container)
    act(() => editor.view.focus())
    await engineTypes(editor, 'Line 2', 'x')
    act(() => (container.querySelector('.rte-toolbar [title="Heading"]') as HTMLButtonElement).click())
    expect(editor.getHTML()).toBe('<p>Line 1</p><h2>Line 2x</h2>')
    await engineTypes(editor, 'Line 2x', 'y')
    unmount()
    expect(onChange.mock.calls.at(-1)).toEqual(['<p>Line 1</p><h2>Line 2xy</h2>'])
  })
})
