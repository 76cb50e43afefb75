import type { Editor } from '@tiptap/core'
import { DOMParser as SchemaParser } from '@tiptap/pm/model'
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { DocumentHtml, EMIT_IDLE_MS } from './changes'
import { GROUP_NODE } from './groups'
import { RichTextEditor } from './RichTextEditor'
import '../i18n'

beforeAll(() => {
  // The document has no layout here; scrolling the caret into view asks for boxes.
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList
  Range.prototype.getBoundingClientRect ??= () => new DOMRect()
})

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
  vi.useRealTimers()
})

const editorIn = (container: HTMLElement) => (container.querySelector('.rte-content') as HTMLElement & { editor: Editor }).editor

/** A paste event as the engine sends it, with the clipboard's kinds of data. */
function pasteEvent(data: Record<string, string>): Event {
  const event = new Event('paste', { bubbles: true, cancelable: true })
  Object.defineProperty(event, 'clipboardData', {
    value: { types: Object.keys(data), getData: (type: string) => data[type] ?? '' },
  })
  return event
}

/** A long note of paragraphs, which opens in groups. */
const longNote = (blocks: number) => Array.from({ length: blocks }, (_, i) => `<p>Line ${i} with <strong>bold</strong> words.</p>`).join('')

/** Lines of text a user might copy: runs of spaces, a tab, empty lines, Windows line ends. */
const copiedText = (lines: number) =>
  Array.from({ length: lines }, (_, i) => `line ${i}:  two  spaces\tand a tab ${i % 5 === 0 ? '\r\n' : ''}`).join('\n')

/** The same lines as a browser copies them: HTML beside the text, with markup that must not come along. */
const copiedHtml = (lines: number) =>
  `<meta charset="utf-8"><div><h1>Copied</h1>${Array.from({ length: lines }, (_, i) =>
    i % 9 === 4
      ? '<br>'
      : `<p style="color:red">line ${i}:&nbsp; <b>two</b>  spaces <a href="x">link</a><script>window.__ran = 1</script></p>`,
  ).join('')}<ul class="todo"><li data-checked="true">done</li><li>open</li></ul></div>`

function opened(html: string) {
  const onChange = vi.fn()
  const { container } = render(<RichTextEditor html={html} onChange={onChange} />)
  const editor = editorIn(container)
  const reported = (wait = EMIT_IDLE_MS) => {
    act(() => vi.advanceTimersByTime(wait))
    return onChange.mock.calls.at(-1)?.[0] as string | undefined
  }
  return { editor, reported, onChange }
}

/** Pastes at the end of the `block`th block (-1: the last), counting the paragraphs drawn and the HTML readings. */
function paste(editor: Editor, data: Record<string, string>, block = -1) {
  act(() => {
    const blocks: number[] = []
    editor.state.doc.descendants((node, pos) => {
      if (node.isTextblock) blocks.push(pos + node.nodeSize - 1)
      return !node.isTextblock
    })
    editor.commands.setTextSelection(blocks.at(block) as number)
    editor.view.focus()
  })
  let drawn = 0
  const count = (records: MutationRecord[]) => {
    for (const r of records)
      for (const node of Array.from(r.addedNodes))
        if (node instanceof HTMLElement) drawn += (node.tagName === 'P' ? 1 : 0) + node.querySelectorAll('p').length
  }
  const observer = new MutationObserver(count)
  observer.observe(editor.view.dom, { childList: true, subtree: true })
  const parses = vi.spyOn(SchemaParser.prototype, 'parseSlice')
  const event = pasteEvent(data)
  act(() => {
    editor.view.dom.dispatchEvent(event)
  })
  count(observer.takeRecords())
  observer.disconnect()
  const readings = parses.mock.calls.length
  parses.mockRestore()
  return { drawn, readings, handled: event.defaultPrevented }
}

const paragraphs = (html: string) => (html.match(/<p[ >]/g) ?? []).length

/** A stored text told by its ends, its length and a digest of the whole (FNV-1a). */
function summary(html: string) {
  let hash = 0x811c9dc5
  for (let i = 0; i < html.length; i++) hash = Math.imul(hash ^ html.charCodeAt(i), 0x01000193) >>> 0
  return html.length <= 600
    ? { html }
    : { length: html.length, paragraphs: paragraphs(html), digest: hash.toString(16), start: html.slice(0, 300), end: html.slice(-300) }
}

describe('a paste', () => {
  // What each paste stores, as the editor stored it before its pastes were read once and drawn once.
  it.each([
    ['text into a short note', '<p>Before the paste.</p>', { 'text/plain': copiedText(6) }, 0],
    ['HTML into a short note', '<p>Before the paste.</p>', { 'text/html': copiedHtml(6), 'text/plain': 'x' }, 0],
    ['text that makes a short note long', '<p>Before the paste.</p>', { 'text/plain': copiedText(150) }, 0],
    ['HTML that makes a short note long', '<p>Before the paste.</p>', { 'text/html': copiedHtml(150), 'text/plain': 'x' }, 0],
    ['text into the middle of a long note', longNote(200), { 'text/plain': copiedText(150) }, 100],
    ['HTML into the middle of a long note', longNote(200), { 'text/html': copiedHtml(150), 'text/plain': 'x' }, 100],
  ])('of %s stores what it stored before, keeps its spaces, draws each block once, is reported at once and undoes whole', (_name, stored, data, block) => {
    const { editor, reported } = opened(stored)
    const before = new DocumentHtml(editor.schema).of(editor.state.doc)
    const { drawn, readings, handled } = paste(editor, data, block)
    expect(handled).toBe(true)
    // A paste is reported once it is shown, without the quiet time typing waits for.
    const after = reported(20) as string
    expect(summary(after)).toMatchSnapshot()
    expect((window as { __ran?: number }).__ran).toBeUndefined()
    const added = paragraphs(after) - paragraphs(before)
    // Text is read into paragraphs by ProseMirror's paste; HTML only once cleaned.
    expect(readings).toBe(1)
    expect(drawn).toBeLessThanOrEqual(added + 2)
    if (paragraphs(after) > 128) expect(editor.state.doc.firstChild?.type.name).toBe(GROUP_NODE)
    act(() => {
      editor.commands.undo()
    })
    expect(reported()).toBe(before)
    act(() => {
      editor.commands.redo()
    })
    expect(reported()).toBe(after)
  })
})

// A tab is shown as the spaces it is put in as, and what is shown comes back
// as it was shown from what was stored, at the next key too.
describe('tabs pasted as text', () => {
  const shown = (editor: Editor) =>
    Array.from(editor.view.dom.querySelectorAll('p')).map((p) => (p.textContent as string).replace(/\u00a0/g, ' '))
  it.each([
    ['name\tvalue', ['name    value']],
    ['\tindented', ['    indented']],
    ['x\t\ty\nnext\t', ['x        y', 'next    ']],
  ])('%j come back as shown, after a reopen and a key', (text, lines) => {
    const first = opened('<p></p>')
    paste(first.editor, { 'text/plain': text }, 0)
    const stored = first.reported(20) as string
    expect(shown(first.editor)).toEqual(lines)
    expect(stored).not.toContain('\t')
    cleanup()
    const again = opened(stored)
    expect(shown(again.editor)).toEqual(lines)
    act(() => {
      again.editor.commands.insertContentAt(again.editor.state.doc.content.size - 1, 'X')
    })
    const next = again.reported() as string
    cleanup()
    expect(shown(opened(next).editor)).toEqual([...lines.slice(0, -1), `${lines.at(-1)}X`])
  })

  it('go in with the paste as one change, undone whole', () => {
    const { editor, reported } = opened('<p>a</p>')
    paste(editor, { 'text/plain': 'b\tc' })
    expect(shown(editor)).toEqual(['ab    c'])
    act(() => {
      editor.commands.undo()
    })
    expect(shown(editor)).toEqual(['a'])
    expect(reported()).toBe('<p>a</p>')
  })
})
