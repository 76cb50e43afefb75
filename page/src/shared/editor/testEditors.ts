import { Editor, Node } from '@tiptap/core'
import { afterEach, beforeAll } from 'vitest'
import { editorExtensions } from './extensions'
import { GROUP_NODE } from './groups'

/**
 * The editors a test file makes, destroyed after each case, with the layout
 * boxes the test document lacks: scrolling the caret into view asks for them.
 */
export function editorsOfEachCase(): Editor[] {
  beforeAll(() => {
    Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList
    Range.prototype.getBoundingClientRect ??= () => new DOMRect()
  })
  const editors: Editor[] = []
  afterEach(() => {
    for (const e of editors.splice(0)) e.destroy()
  })
  return editors
}

/** The editor's extensions without block groups, the document's blocks at its top. */
export function plainExtensions() {
  const plainDoc = Node.create({ name: 'doc', topNode: true, content: 'block+' })
  return [plainDoc, ...editorExtensions().filter((e) => !['doc', GROUP_NODE, 'blockGroups'].includes(e.name))]
}
