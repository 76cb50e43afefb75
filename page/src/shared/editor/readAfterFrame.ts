// A typed character is read into the document after the frame that shows it.
//
// The engine puts a typed character into the editable element itself, and
// ProseMirror's DOM observer then reads it back, applies it and updates the
// view and everything that follows a change (the toolbar's state, the change
// report), which took about as long again as the engine's own work for the
// key, all before the frame that shows the character. Here the reading of a
// plain typed character waits until that frame has been made: the character
// is on the screen as soon as the engine has it, and the document catches up
// right after; more text put in before that frame is read with it. What
// else could meet the document before then reads the waiting text first:
// any other event on the editable element (a key, the pointer,
// the clipboard, a composition, the focus leaving), a command from the
// toolbar, the editor going away, the page hiding or closing and the
// program's quit (flushEditorChanges), and the drawing of a long document's
// groups (./drawing).
import { Extension } from '@tiptap/core'
import { Plugin } from '@tiptap/pm/state'
import type { EditorView } from '@tiptap/pm/view'

/** ProseMirror's DOM observer, as far as this uses it (not in its typings). */
interface DomObserver {
  /** The timer of a read put off; the observer reads nothing while one is set, and a forced read clears it first. */
  flushingSoon: number
  forceFlush(): void
}

const observerOf = (view: EditorView) => (view as unknown as { domObserver: DomObserver }).domObserver

/** Stands in the observer's timer while a read waits for the frame: no timer has this number. */
const WAITING = 0

/** The events on the editable element before which a waiting read is made. */
const READ_BEFORE = ['keydown', 'mousedown', 'touchstart', 'contextmenu', 'compositionstart', 'copy', 'cut', 'paste', 'dragstart', 'drop', 'blur']

const waiting = new Set<EditorView>()

/** Reads the typed text waiting in `view`, if any, into its document now. */
export function readTypedText(view: EditorView): void {
  if (!waiting.delete(view)) return
  const observer = observerOf(view)
  if (observer.flushingSoon === WAITING) observer.forceFlush()
}

/** Reads the typed text waiting in every editor. */
export function readAllTypedText(): void {
  for (const view of [...waiting]) readTypedText(view)
}

// A task queued from the frame's callbacks runs once that frame is made.
const readAfterTheFrame = () => requestAnimationFrame(() => setTimeout(readAllTypedText, 0))

export const ReadAfterFrame = Extension.create({
  name: 'readAfterFrame',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        view(view) {
          const dom = view.dom
          const readFirst = () => readTypedText(view)
          const beforeInput = (event: Event) => {
            // Input before the frame (typed without a key, as an input method commits) is read
            // with the text that waits, not before it: read at this point, the text could change
            // (a tab made spaces) under the insertion the engine is about to make at its place.
            if (waiting.has(view)) return
            const { inputType, isComposing } = event as InputEvent
            if (inputType !== 'insertText' || isComposing || view.composing || !view.editable) return
            if (typeof requestAnimationFrame !== 'function') return
            const observer = observerOf(view)
            // A read the observer put off for a reason of its own stays as it is.
            if (observer.flushingSoon !== -1) return
            observer.flushingSoon = WAITING
            waiting.add(view)
            readAfterTheFrame()
          }
          // Before ProseMirror's own handlers, which are on the element itself.
          dom.addEventListener('beforeinput', beforeInput, true)
          for (const type of READ_BEFORE) dom.addEventListener(type, readFirst, true)
          return {
            destroy() {
              // The owner reads what waits before the editor goes (RichTextEditor); a view whose
              // plugins are only made anew reads it with its next change, never kept from reading.
              const observer = observerOf(view)
              if (waiting.delete(view) && observer.flushingSoon === WAITING) observer.flushingSoon = -1
              dom.removeEventListener('beforeinput', beforeInput, true)
              for (const type of READ_BEFORE) dom.removeEventListener(type, readFirst, true)
            },
          }
        },
      }),
    ]
  },
})
