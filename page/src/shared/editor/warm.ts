// The first note or diary entry opened after a start was read and drawn by
// code the engine had never run: compiled on first use and run slowly until
// it had run enough, which made that first opening of a long note about
// twice as slow as the next. Once the dashboard is up, the editor opens a
// small document of its own markup in a detached element while the page is
// idle, so the cleaner, the one-walk reader, the grouping and the drawing
// have run once before the user opens anything. Nothing of it is kept.
import { Editor } from '@tiptap/core'
import { openOnStoredContent } from './content'
import { editorExtensions } from './extensions'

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

let warmed = false

/** Runs the editor once while the page is idle (once a page); gives the function that calls it off. */
export function warmEditorWhenIdle(): () => void {
  if (warmed || typeof requestIdleCallback !== 'function') return () => {}
  const handle = requestIdleCallback(
    () => {
      if (warmed) return
      warmed = true
      try {
        const editor = new Editor({
          extensions: editorExtensions(),
          injectCSS: false,
          onBeforeCreate: openOnStoredContent(sample()),
        })
        // Every group drawn, as the first note opened draws its first ones and then the rest (./drawing).
        editor.commands.selectAll()
        editor.destroy()
      } catch (e) {
        console.error('[editor] warming up failed:', e)
      }
    },
    { timeout: 5000 },
  )
  return () => cancelIdleCallback(handle)
}
