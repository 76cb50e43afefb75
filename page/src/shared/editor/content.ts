// The document an editor opens on: stored content cleaned and read into the
// editor's schema with one parse of the HTML. The editor's own reading of an
// HTML text (TipTap's) parses it into a body, drops the white space it lays
// between tags and reads the body into the schema; here the body is the one
// the cleaner parsed, read the same way, so the document is the very one the
// cleaned text would give. The editor's own markup is read in one walk
// (./reader) that gives what ProseMirror's reader would; anything else is
// read by ProseMirror's reader itself. Text that is wholly the editor's own
// markup is not parsed at all: its tree is read from the text (./markup).
import type { Content, Editor } from '@tiptap/core'
import { DOMParser as SchemaParser, type Node as PmNode, type Schema } from '@tiptap/pm/model'
import { groupedDocument } from './groups'
import { toEditorHtml } from './html'
import { isLayoutSpace, ownMarkupTree } from './markup'
import { readCleanedTree } from './reader'
import { sanitizeStoredTree } from './sanitize'

// From the last child back, by siblings: a long note's body has thousands of
// children, and a child list read by index is slower to walk.
function dropLayoutSpace(node: Node): void {
  for (let child = node.lastChild; child; ) {
    const before: ChildNode | null = child.previousSibling
    if (child.nodeType === 3) {
      if (isLayoutSpace(child.nodeValue as string)) node.removeChild(child)
    } else if (child.nodeType === 1) dropLayoutSpace(child)
    child = before
  }
}

/**
 * The editor's first document for stored content: a document of `schema`
 * (a long one in groups of blocks, which its HTML does not show).
 */
export function storedDocument(schema: Schema, content: string | null | undefined): PmNode {
  const html = toEditorHtml(content)
  const own = ownMarkupTree(html)
  const read = own && readCleanedTree(schema, own)
  return groupedDocument(schema, read ?? parsedDocument(schema, html))
}

/** The document of the editor's first HTML through the page's parser and the cleaner, ungrouped. */
export function parsedDocument(schema: Schema, html: string): PmNode {
  const body = sanitizeStoredTree(html)
  dropLayoutSpace(body)
  return readCleanedTree(schema, body) ?? SchemaParser.fromSchema(schema).parse(body)
}

/**
 * The editor option that opens it on stored content: read in its
 * onBeforeCreate, the one moment the schema exists and the first document is
 * still to be made. That document is made by TipTap's createDocument, which
 * takes a ready document as it is (the option's type names only HTML and JSON).
 */
export function openOnStoredContent(content: string | null | undefined) {
  return ({ editor }: { editor: Editor }) =>
    editor.setOptions({ content: storedDocument(editor.schema, content) as unknown as Content })
}
