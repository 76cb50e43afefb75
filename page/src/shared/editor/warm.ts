// The first note or diary entry opened after a start was read and drawn by
// code the engine had never run: compiled on first use and run slowly until
// it had run enough, which made that first opening of a long note about
// twice as slow as the next. Once the dashboard is up, the editor opens a
// small document of its own markup in a detached element while the page is
// idle, so the reading, the grouping, the drawing and the copying of a
// document opened again (./openedDocuments; some 11 ms for a 200 KB note
// before, 3 ms once run) have run once before the user opens anything. In a
// second idle moment the whole editor, toolbar
// and all, is put out of sight in the page and laid out once: each face and
// size of text the engine first lays out costs it a few milliseconds to set
// up (some 30 ms for an editor's first opening), and the editor's own React
// code runs once. It is taken away in the same task, so nothing of it is
// ever shown or seen by anything else on the page.
import { Editor, getSchema } from '@tiptap/core'
import { createElement } from 'react'
import { flushSync } from 'react-dom'
import { createRoot } from 'react-dom/client'
import type { Schema } from '@tiptap/pm/model'
import { openOnStoredContent, storedDocument } from './content'
import { editorExtensions } from './extensions'
import { documentIn } from './openedDocuments'
import { RichTextEditor } from './RichTextEditor'

/** Blocks of every kind the editor writes, enough of them to be grouped. */
function sample(): string {
  let out = '<h2>Warm</h2>'
  for (let i = 0; i < 160; i++) {
    if (i % 40 === 7) out += '<ul class="todo"><li data-checked="true"><p>done</p></li><li><p>open</p></li></ul>'
    else if (i % 40 === 19) out += '<blockquote><p>quoted <em>text</em></p></blockquote><hr>'
    else out += `<p>Line ${i}: <strong>bold</strong>, <mark>marked</mark>, <code>code</code>,&nbsp; spaced<br>next</p>`
  }
  return out
}

/** One block of each kind and every mark: the faces and sizes of the editor's text. */
const FACES =
  '<h2>Heading</h2><h3>Subheading</h3><p>Text <strong>bold</strong> <em>italic</em> <mark>marked</mark> <code>code</code></p>' +
  '<blockquote><p>quoted</p></blockquote><ul class="todo"><li data-checked="true"><p>done</p></li></ul><ol><li><p>one</p></li></ol><hr>'

/** The editor drawn and laid out out of sight, then taken away. */
function layOutOnce(): void {
  const host = document.createElement('div')
  host.setAttribute('aria-hidden', 'true')
  host.setAttribute('inert', '')
  host.style.cssText = 'position: fixed; left: -10000px; top: 0; width: 760px; visibility: hidden; pointer-events: none'
  document.body.appendChild(host)
  const root = createRoot(host)
  try {
    flushSync(() => root.render(createElement(RichTextEditor, { html: FACES, onChange: () => {} })))
    void host.offsetHeight
  } finally {
    root.unmount()
    host.remove()
  }
}

let warmed = false

/**
 * The longest each step waits for the page to be idle: other work the page
 * keeps for idle moments after a start (the views drawn out of sight) held
 * the warming up back past the first seconds, when a note may be opened.
 */
const WARM_WAIT_MS = 1000
/** About the longest a step takes, warmed: another is begun in an idle moment with more than this left. */
const STEP_MS = 15

/** How many more times the sample is read: the engine optimises the reading only once it has run a good deal. */
const MORE_READINGS = 3

/** Runs the editor once while the page is idle (once a page); gives the function that calls it off. */
export function warmEditorWhenIdle(): () => void {
  if (warmed || typeof requestIdleCallback !== 'function') return () => {}
  let schema: Schema | null = null
  let copies: Schema | null = null
  const steps: (() => void)[] = [
    () => {
      const editor = new Editor({
        extensions: editorExtensions(),
        injectCSS: false,
        onBeforeCreate: openOnStoredContent(sample()),
      })
      // Every group drawn, as the first note opened draws its first ones and then the rest (./drawing).
      editor.commands.selectAll()
      schema = editor.schema
      editor.destroy()
    },
    ...Array.from({ length: MORE_READINGS }, () => () => {
      if (!schema) return
      // And copied into another editor's schema, as a later opening of a long text is (./openedDocuments).
      copies ??= getSchema(editorExtensions())
      documentIn(copies, storedDocument(schema, sample()))
    }),
    layOutOnce,
  ]
  // A step at a time, so none holds the page long, and the next one in the same idle moment while it lasts.
  let started = false
  const next = (): number =>
    requestIdleCallback(
      (deadline) => {
        if (!started) {
          started = true
          if (warmed) return
          warmed = true
        }
        do {
          try {
            steps.shift()?.()
          } catch (e) {
            console.error('[editor] warming up failed:', e)
          }
        } while (steps.length > 0 && deadline.timeRemaining() > STEP_MS)
        if (steps.length > 0) handle = next()
      },
      { timeout: WARM_WAIT_MS },
    )
  let handle = next()
  return () => cancelIdleCallback(handle)
}
