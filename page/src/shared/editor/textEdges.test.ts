import { Editor } from '@tiptap/core'
import { TextSelection } from '@tiptap/pm/state'
import { describe, expect, it } from 'vitest'
import { openOnStoredContent } from './content'
import { editorExtensions } from './extensions'
import { editorsOfEachCase, plainExtensions } from './testEditors'

const editors = editorsOfEachCase()


function opened(stored: string, grouped: boolean): Editor {
  const editor = new Editor({ extensions: grouped ? editorExtensions() : plainExtensions(), onBeforeCreate: openOnStoredContent(stored) })
  editors.push(editor)
  return editor
}

/** A key as the engine hands it to the editable element; true when the editor took it. */
function press(editor: Editor, key: string, init: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })
  editor.view.dom.dispatchEvent(event)
  return event.defaultPrevented
}

/** The selection as text: before it, in it, after it, and whether its ends are places for text. */
function around(editor: Editor) {
  const { doc, selection } = editor.state
  return {
    before: doc.textBetween(0, selection.from, '\n'),
    selected: doc.textBetween(selection.from, selection.to, '\n'),
    after: doc.textBetween(selection.to, doc.content.size, '\n'),
    inText: selection instanceof TextSelection && selection.$from.parent.inlineContent && selection.$to.parent.inlineContent,
  }
}

const lines = (n: number) => Array.from({ length: n }, (_, i) => `<p>Line ${i}</p>`).join('')

// The caret goes to the first or last place for text, as the engine puts it,
// whatever block opens or closes the text, in a grouped long text as in a plain one.
describe('the keys to the text\'s ends', () => {
  const texts: [string, string][] = [
    ['paragraphs', lines(6)],
    ['a long text', lines(300)],
    ['a rule first and last', `<hr>${lines(6)}<hr>`],
    ['a list last', `${lines(6)}<ul><li><p>one</p></li><li><p>two</p><ul><li><p>deep</p></li></ul></li></ul>`],
    ['a checklist and a quote', `<ul class="todo"><li data-checked="true"><p>done</p></li></ul>${lines(200)}<blockquote><p>said</p></blockquote>`],
    ['a heading first, an empty line last', `<h2>Title</h2>${lines(150)}<p></p>`],
  ]
  it.each(texts.flatMap(([name, html]) => [`${name}, grouped`, `${name}, plain`].map((title) => ({ title, html }))))('$title', ({ title, html }) => {
    const editor = opened(html, title.endsWith('grouped'))
    const { doc } = editor.state
    const all = doc.textBetween(0, doc.content.size, '\n')
    // The caret before the fourth line's "3".
    const toMiddle = () => {
      let at = -1
      editor.state.doc.descendants((node, pos) => {
        if (at < 0 && node.isTextblock && node.textContent === 'Line 3') at = pos + 1 + 'Line '.length
        return at < 0
      })
      editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at)))
    }
    toMiddle()
    const split = around(editor)
    expect(split.after.startsWith('3\n')).toBe(true)

    expect(press(editor, 'End', { ctrlKey: true })).toBe(true)
    expect(around(editor)).toEqual({ before: all, selected: '', after: '', inText: true })
    expect(press(editor, 'Home', { ctrlKey: true })).toBe(true)
    expect(around(editor)).toEqual({ before: '', selected: '', after: all, inText: true })

    // With Shift, from where the selection was anchored.
    toMiddle()
    press(editor, 'End', { ctrlKey: true, shiftKey: true })
    expect(around(editor)).toEqual({ ...split, selected: split.after, after: '' })
    press(editor, 'Home', { ctrlKey: true, shiftKey: true })
    expect(around(editor)).toEqual({ ...split, before: '', selected: split.before, after: split.after })

    // After select-all, from the start to the end.
    editor.commands.selectAll()
    press(editor, 'End', { ctrlKey: true, shiftKey: true })
    expect(around(editor)).toEqual({ before: '', selected: all, after: '', inText: true })
  })

  it('leaves other keys and a text that cannot be edited to the engine', () => {
    const editor = opened(lines(6), true)
    expect(press(editor, 'End', { ctrlKey: true, altKey: true })).toBe(false)
    expect(press(editor, 'End')).toBe(false)
    expect(press(editor, 'PageDown')).toBe(false)
    editor.setEditable(false)
    expect(press(editor, 'End', { ctrlKey: true })).toBe(false)
  })
})
