import { Editor } from '@tiptap/core'
import { afterEach, describe, expect, it } from 'vitest'
import { editorExtensions } from './extensions'
import { toEditorHtml } from './html'
import { sanitizePastedHtml, sanitizeStoredHtml } from './sanitize'

let editor: Editor | null = null
afterEach(() => {
  editor?.destroy()
  editor = null
})

/** An editor opened on stored content the way the rich-text editor opens it, caret at the end. */
function opened(stored: string): Editor {
  editor = new Editor({ extensions: editorExtensions(), content: sanitizeStoredHtml(toEditorHtml(stored)) })
  editor.commands.focus('end')
  return editor
}

describe('stored content read by the editor', () => {
  it.each([
    // An empty line kept open by a break is an empty block: typing there is the whole content.
    ['', '<p>First line</p>'],
    ['<p><br></p>', '<p>First line</p>'],
    ['<p> <br> </p>', '<p>First line</p>'],
    ['<h2><br></h2>', '<h2>First line</h2>'],
    ['<ul><li><br></li></ul>', '<ul><li><p>First line</p></li></ul>'],
    ['a\n\nb', '<p>a</p><p></p><p>bFirst line</p>'],
    // Older content that already starts with the break keeps it and its text.
    ['<p><br>Old text</p>', '<p><br>Old textFirst line</p>'],
    // A break between or after text is a real line break.
    ['<p>a<br>b</p>', '<p>a<br>bFirst line</p>'],
    ['<p>a<br></p>', '<p>a<br>First line</p>'],
  ])('%j, then typing', (stored, expected) => {
    const e = opened(stored)
    e.commands.insertContent('First line')
    expect(e.getHTML()).toBe(expected)
  })

  it('a paste into a new note is the whole content', () => {
    const e = opened('')
    e.commands.insertContent(sanitizePastedHtml('<p>Pasted <b>text</b></p>'))
    expect(e.getHTML()).toBe('<p>Pasted <strong>text</strong></p>')
  })

  it('an empty note is shown as empty', () => {
    const e = opened('')
    expect(e.state.doc.textContent).toBe('')
    expect(e.getHTML()).toBe('<p></p>')
  })
})
