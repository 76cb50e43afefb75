import { Editor } from '@tiptap/core'
import { afterEach, describe, expect, it } from 'vitest'
import { editorExtensions, handleEditorKey } from './extensions'

let editor: Editor | null = null
afterEach(() => {
  editor?.destroy()
  editor = null
})

/** An editor holding `html` with the caret at the end of its text. */
function at(html: string): Editor {
  editor = new Editor({ extensions: editorExtensions(), content: html, enableInputRules: false })
  editor.commands.setTextSelection(editor.state.doc.content.size - 1)
  return editor
}

function press(e: Editor, key: string, init: KeyboardEventInit = {}): boolean {
  return handleEditorKey(e, new KeyboardEvent('keydown', { key, ...init }))
}

describe('shortcuts', () => {
  it.each([
    ['<p>#</p>', ' ', true, '<h2></h2>'],
    ['<p>##</p>', ' ', true, '<h2></h2>'],
    ['<p>####</p>', ' ', true, '<h3></h3>'],
    ['<p>-</p>', ' ', true, '<ul><li><p></p></li></ul>'],
    ['<p>1)</p>', ' ', true, '<ol><li><p></p></li></ol>'],
    ['<p>[]</p>', ' ', true, '<ul class="todo"><li><p></p></li></ul>'],
    ['<p>[ </p>', ' ', true, '<ul class="todo"><li><p></p></li></ul>'],
    ['<p>&gt;</p>', ' ', true, '<blockquote><p></p></blockquote>'],
    ['<p>---</p>', ' ', true, '<hr><p></p>'],
    ['<p>---</p>', 'Enter', true, '<hr><p></p>'],
    ['<p>x ##</p>', ' ', false, '<p>x ##</p>'],
    ['<p>**a**</p>', ' ', true, '<p><strong>a</strong> </p>'],
    ['<p>say *a*</p>', ' ', true, '<p>say <em>a</em> </p>'],
    ['<p>==m==</p>', ' ', true, '<p><mark>m</mark> </p>'],
    ['<p>`c`</p>', ' ', true, '<p><code>c</code> </p>'],
    ['<p>**</p>', ' ', false, '<p>**</p>'],
    ['<p>* *</p>', ' ', false, '<p>* *</p>'],
    ['<p>**a**</p>', 'Enter', false, '<p><strong>a</strong> </p>'],
    ['<blockquote><p></p></blockquote>', 'Enter', true, '<p></p>'],
    ['<blockquote><p>a</p><p></p></blockquote>', 'Enter', true, '<blockquote><p>a</p><p></p><p></p></blockquote>'],
  ])('%s then %j', (html, key, used, expected) => {
    const e = at(html)
    expect(press(e, key)).toBe(used)
    expect(e.getHTML()).toBe(expected)
  })

  it('leaves a key alone while an input method composes', () => {
    const e = at('<p>##</p>')
    expect(press(e, ' ', { isComposing: true })).toBe(false)
    expect(e.getHTML()).toBe('<p>##</p>')
  })

  it('reads older markup without losing text', () => {
    const e = at('<div>one<font color="red">two</font></div><h1>big</h1><h5>small</h5><span>loose</span>')
    expect(e.getHTML()).toBe('<p>onetwo</p><h2>big</h2><h3>small</h3><p>loose</p>')
  })
})
