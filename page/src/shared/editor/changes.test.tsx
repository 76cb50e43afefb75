import { Editor } from '@tiptap/core'
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DOMSerializer, Fragment, type Node as PmNode } from '@tiptap/pm/model'
import { ChangeEmitter, DocumentHtml, EMIT_IDLE_MS, EMIT_MAX_WAIT_MS, TextHtml, flushEditorChanges, keptSpaces } from './changes'
import { openOnStoredContent } from './content'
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

describe('block HTML written as text', () => {
  const editors: Editor[] = []
  afterEach(() => {
    for (const e of editors.splice(0)) e.destroy()
  })

  // Each stored text holds the blocks the text writing must take, and write as the DOM does.
  it.each([
    '<p>plain</p><p></p><h2>Heading</h2><h3>Sub</h3><hr><p>a<br>b<br></p>',
    '<p>Ship <strong>the <em>word</em></strong><em> today</em> <mark>now <code>x</code></mark><code>y</code></p>',
    '<p style="text-align: center">c</p><h2 style="text-align: right">r</h2><p><span style="color: #e5484d; font-size: 18px">d <strong>e</strong></span><span style="color: #30a46c">f</span></p>',
    '<ul class="todo"><li data-checked="true"><p>milk</p></li><li><p>eggs</p><ul><li><p>deep</p></li></ul></li></ul><ol start="3"><li><p>3</p></li></ol>',
    '<blockquote><p>said</p><p>twice</p></blockquote><p>&lt;script&gt; &amp; "quotes" \'apos\' \u00a0 é 😀 a\u00a0\u00a0b</p>',
    '<p>  two  spaces   three </p><p> lead</p><p>tail </p>',
  ])('for %j is the DOM\'s', (stored) => {
    const e = new Editor({ extensions: editorExtensions(), onBeforeCreate: openOnStoredContent(stored) })
    editors.push(e)
    const serializer = DOMSerializer.fromSchema(e.schema)
    const text = new TextHtml(serializer, document.implementation.createHTMLDocument())
    const dom = (block: PmNode) => {
      const div = document.createElement('div')
      div.appendChild(serializer.serializeFragment(Fragment.from(block)))
      return div.innerHTML
    }
    e.state.doc.forEach((block) => {
      const kept = keptSpaces(block)
      expect(text.of(kept)).toBe(dom(kept))
    })
  })
})

describe('spaces as typed', () => {
  const editors: Editor[] = []
  afterEach(() => {
    for (const e of editors.splice(0)) e.destroy()
  })
  const open = (stored: string) => {
    const e = new Editor({ extensions: editorExtensions(), onBeforeCreate: openOnStoredContent(stored) })
    editors.push(e)
    return e
  }
  /** The blocks' texts as shown, a line break as "|" and U+00A0 as the space it shows. */
  const shown = (e: Editor) => {
    const lines: string[] = []
    e.state.doc.descendants((node) => {
      if (!node.isTextblock) return true
      let line = ''
      node.forEach((child) => (line += child.isText ? child.text : '|'))
      lines.push(line.replace(/\u00a0/g, ' '))
      return false
    })
    return lines
  }

  // Each case: the blocks typed, each a list of texts and line breaks ("|"), the marked ones in "*".
  it.each([
    ['a run inside a line', [['a  b'], ['a   b'], ['a    b']]],
    ['indentation and a space at the end', [['    indented'], ['end '], [' lead'], ['  '], [' ']]],
    ['spaces around line breaks', [['x ', '|', '  y'], ['|', ' z  ']]],
    ['spaces across marks', [['a ', '* b*', ' c'], ['*a *', ' ', '*  b*'], ['*end *']]],
    ['spaces beside a typed non-breaking space', [['a \u00a0 b'], ['\u00a0 '], [' \u00a0']]],
  ])('%s read back as typed after a reopen, and written the same again', (_name, blocks) => {
    const e = open('')
    const { schema } = e
    const bold = schema.marks.bold.create()
    const paragraphs = blocks.map((parts) =>
      schema.nodes.paragraph.create(
        null,
        parts.map((part) =>
          part === '|'
            ? schema.nodes.hardBreak.create()
            : part.startsWith('*')
              ? schema.text(part.slice(1, -1), [bold])
              : schema.text(part),
        ),
      ),
    )
    e.view.dispatch(e.state.tr.replaceWith(0, e.state.doc.content.size, paragraphs))
    const typed = shown(e)
    const stored = new DocumentHtml(e.schema).of(e.state.doc)
    const reopened = open(stored)
    expect(shown(reopened)).toEqual(typed)
    // An opened note that is not edited writes the very text it was opened with.
    expect(new DocumentHtml(reopened.schema).of(reopened.state.doc)).toBe(stored)
    expect(shown(open(new DocumentHtml(reopened.schema).of(reopened.state.doc)))).toEqual(typed)
  })

  it.each([
    // Only the spaces a reading would drop change; text without them is written as before.
    ['<p>a b <strong>c</strong> d</p>', '<p>a b <strong>c</strong> d</p>'],
    ['<p>a&nbsp; b</p>', '<p>a&nbsp; b</p>'],
  ])('%j is written as %j', (stored, written) => {
    const e = open(stored)
    expect(new DocumentHtml(e.schema).of(e.state.doc)).toBe(written)
  })

  it('writes a run the way an editable element does', () => {
    const e = open('')
    e.view.dispatch(e.state.tr.insertText('    indented  twice end '))
    expect(new DocumentHtml(e.schema).of(e.state.doc)).toBe('<p>&nbsp; &nbsp; indented &nbsp;twice end&nbsp;</p>')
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

  it('an edit of its own is reported after the next frame, unless more changes follow it', () => {
    const report = vi.fn()
    const emitter = new ChangeEmitter(report)
    emitter.ended()
    vi.advanceTimersByTime(20)
    expect(report).toHaveBeenCalledTimes(1)
    // Keys right after a paste wait for the quiet time, the paste with them.
    emitter.ended()
    emitter.changed()
    vi.advanceTimersByTime(20)
    expect(report).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(EMIT_IDLE_MS)
    expect(report).toHaveBeenCalledTimes(2)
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

  it('a key sets no timer but the report\'s wait', () => {
    const { container } = render(<RichTextEditor html="<p>a</p>" onChange={() => {}} />)
    const editor = editorIn(container)
    act(() => {
      editor.commands.focus('end')
      vi.runAllTimers()
    })
    const timers = vi.spyOn(globalThis, 'setTimeout')
    act(() => {
      editor.commands.insertContent('b')
    })
    // The document's own selectionchange event is sent from a timer too.
    const set = timers.mock.calls.filter(([f]) => !String(f).includes('selectionchange'))
    expect(set.map((call) => call[1])).toEqual([EMIT_IDLE_MS])
  })
})
