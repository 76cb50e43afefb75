import { Editor } from '@tiptap/core'
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ChangeEmitter, DocumentHtml, EMIT_IDLE_MS, EMIT_MAX_WAIT_MS, flushEditorChanges } from './changes'
import { editorExtensions } from './extensions'
import { flushBeforeQuit } from '../../platform/quit'
import { RichTextEditor } from './RichTextEditor'
import '../i18n'

describe('document HTML, block by block', () => {
  let editor: Editor | null = null
  afterEach(() => {
    editor?.destroy()
    editor = null
  })

  it.each([
    '<p></p>',
    '<h2>Goals</h2><p>Ship the <strong>word</strong> <em>today</em> <mark>now</mark> <code>x</code></p>',
    '<ul class="todo"><li data-checked="true"><p>milk</p></li><li><p>eggs</p></li></ul><hr><ol><li><p>1</p></li></ol>',
    '<blockquote><p>a<br>b</p></blockquote><p style="text-align: center">c</p><p><span style="color: #e5484d; font-size: 18px">d</span></p>',
    '<p>&lt;script&gt; &amp; "quotes" \u00a0 é 😀</p>',
  ])('is the editor\'s own HTML for %j, also after edits', (html) => {
    editor = new Editor({ extensions: editorExtensions(), content: html })
    const doc = new DocumentHtml(editor.schema)
    expect(doc.of(editor.state.doc)).toBe(editor.getHTML())
    editor.commands.focus('end')
    editor.commands.insertContent('typed')
    editor.commands.focus('start')
    editor.commands.insertContent('<h3>new first</h3>')
    expect(doc.of(editor.state.doc)).toBe(editor.getHTML())
  })
})

describe('change reports', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    // The document has no layout here; scrolling the caret into view asks for boxes.
    Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList
    Range.prototype.getBoundingClientRect ??= () => new DOMRect()
  })
  afterEach(() => {
    cleanup()
    vi.useRealTimers()
  })

  it('a burst is reported once after a quiet time, and at least once per longest wait while it goes on', () => {
    const report = vi.fn()
    const emitter = new ChangeEmitter(report)
    for (let i = 0; i < 5; i++) {
      emitter.changed()
      vi.advanceTimersByTime(50)
    }
    expect(report).not.toHaveBeenCalled()
    vi.advanceTimersByTime(EMIT_IDLE_MS)
    expect(report).toHaveBeenCalledTimes(1)
    // Typing without a pause, a key every 80 ms for three seconds.
    const times: number[] = []
    report.mockImplementation(() => times.push(Date.now()))
    const start = Date.now()
    for (let t = 0; t < 3000; t += 80) {
      emitter.changed()
      vi.advanceTimersByTime(80)
    }
    expect(times.length).toBeGreaterThanOrEqual(2)
    for (const [i, at] of times.entries()) expect(at - (times[i - 1] ?? start)).toBeLessThanOrEqual(EMIT_MAX_WAIT_MS + 80)
    const during = times.length
    vi.advanceTimersByTime(EMIT_IDLE_MS)
    expect(times.length).toBe(during + 1)
    expect(emitter.pending).toBe(false)
  })

  it('flush reports what waits at once and only once; the page hiding flushes every editor', () => {
    const a = vi.fn()
    const b = vi.fn()
    const ea = new ChangeEmitter(a)
    const eb = new ChangeEmitter(b)
    ea.flush()
    expect(a).not.toHaveBeenCalled()
    ea.changed()
    ea.flush()
    vi.advanceTimersByTime(EMIT_MAX_WAIT_MS)
    expect(a).toHaveBeenCalledTimes(1)
    ea.changed()
    eb.changed()
    flushEditorChanges()
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([2, 1])
    eb.changed()
    window.dispatchEvent(new Event('pagehide'))
    expect(b).toHaveBeenCalledTimes(2)
  })

  it('a quit reports the change still waiting before the stores settle', async () => {
    const report = vi.fn()
    const emitter = new ChangeEmitter(report)
    emitter.changed()
    await flushBeforeQuit()
    expect(report).toHaveBeenCalledTimes(1)
    expect(emitter.pending).toBe(false)
  })

  /** The editor instance behind a rendered RichTextEditor. */
  const editorIn = (container: HTMLElement) => (container.querySelector('.rte-content') as HTMLElement & { editor: Editor }).editor

  it('the rich-text editor reports the newest whole content once per burst, on blur and when it goes away', () => {
    const onChange = vi.fn()
    const { container, unmount } = render(<RichTextEditor html="<p>a</p>" onChange={onChange} />)
    const editor = editorIn(container)
    act(() => {
      editor.commands.focus('end')
      editor.commands.insertContent('b')
      editor.commands.insertContent('c')
    })
    expect(onChange).not.toHaveBeenCalled()
    act(() => vi.advanceTimersByTime(EMIT_IDLE_MS))
    expect(onChange.mock.calls).toEqual([['<p>abc</p>']])
    expect(container.querySelector('.rte-content')?.getAttribute('data-empty')).toBe('false')

    act(() => {
      editor.commands.insertContent('d')
      editor.view.dom.dispatchEvent(new FocusEvent('blur'))
    })
    expect(onChange.mock.calls.at(-1)).toEqual(['<p>abcd</p>'])
    act(() => {
      editor.commands.insertContent('e')
    })
    unmount()
    expect(onChange.mock.calls.at(-1)).toEqual(['<p>abcde</p>'])
    act(() => vi.advanceTimersByTime(EMIT_MAX_WAIT_MS))
    expect(onChange).toHaveBeenCalledTimes(3)
  })
})
