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
import { Fragment, DOMParser as SchemaParser, type Node as PmNode, type Schema } from '@tiptap/pm/model'
import { groupedDocument, weightOf } from './groups'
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
 * The most line breaks a block of text is opened with. The engine lays a
 * block's lines out as one piece, and one of some thousands of lines ended
 * the page's renderer; a block holding more is cut into blocks of its kind
 * at every BREAKS_PER_BLOCK-th break, which becomes the edge between them.
 */
export const MAX_BLOCK_BREAKS = 256
const BREAKS_PER_BLOCK = 128

const isBreak = (node: PmNode) => node.type.name === 'hardBreak'

/** The block cut at its breaks, or null when it holds no more than MAX_BLOCK_BREAKS. */
function cutAtBreaks(block: PmNode): PmNode[] | null {
  const children = block.content.content
  let breaks = 0
  for (const child of children) if (isBreak(child)) breaks++
  if (breaks <= MAX_BLOCK_BREAKS) return null
  // The places of the breaks cut at; each part is a slice of the children between two of them.
  const cuts: number[] = []
  let seen = 0
  for (let i = 0; i < children.length; i++) if (isBreak(children[i]) && ++seen % BREAKS_PER_BLOCK === 0) cuts.push(i)
  // A block of one break alone would read back as the empty line it keeps open: the break stays with the block before.
  const lastCut = cuts[cuts.length - 1]
  if (lastCut === children.length - 2 && isBreak(children[lastCut + 1])) cuts.pop()
  const parts: PmNode[] = []
  let start = 0
  for (const cut of cuts) {
    parts.push(block.copy(Fragment.fromArray(children.slice(start, cut))))
    start = cut + 1
  }
  parts.push(block.copy(Fragment.fromArray(children.slice(start))))
  return parts
}

/** The node with every block of text in it within MAX_BLOCK_BREAKS; the node itself when all are. */
function boundedBlocks(node: PmNode): PmNode {
  let changed = false
  const children: PmNode[] = []
  node.forEach((child) => {
    if (child.isTextblock && child.childCount > MAX_BLOCK_BREAKS) {
      const parts = cutAtBreaks(child)
      if (parts) {
        changed = true
        children.push(...parts)
        return
      }
    } else if (!child.isTextblock && !child.isLeaf) {
      const bounded = boundedBlocks(child)
      if (bounded !== child) changed = true
      children.push(bounded)
      return
    }
    children.push(child)
  })
  return changed ? node.copy(Fragment.fromArray(children)) : node
}

/**
 * The most a quote or a list is opened with, counted as a group counts its
 * blocks (./groups). Groups are made of the document's top-level blocks, so
 * one quote or list holding a long text was drawn whole however little of
 * it was in view; one holding more is cut into quotes or lists of its kind,
 * each holding at most CONTAINER_PART, which groups can start between. The
 * editor's own commands make nothing near this in an ordinary note.
 */
export const MAX_CONTAINER_BLOCKS = 256
const CONTAINER_PART = 64

/**
 * The containers that are cut. An ordered list is left whole: the later part
 * would have to start its numbering where the one before ended, and the
 * stored cleaner drops a list's start, so the saved text would read back
 * numbered from one.
 */
const CUT_CONTAINERS = new Set(['blockquote', 'bulletList'])

/** The children of `container` in consecutive containers of its kind, or null when it holds no more than MAX_CONTAINER_BLOCKS. */
function cutContainer(container: PmNode): PmNode[] | null {
  const children = container.content.content
  let total = 0
  for (const child of children) total += weightOf(child)
  if (total <= MAX_CONTAINER_BLOCKS) return null
  const parts: PmNode[] = []
  let start = 0
  let size = 0
  for (let i = 0; i < children.length; i++) {
    const weight = weightOf(children[i])
    if (size > 0 && size + weight > CONTAINER_PART) {
      parts.push(container.copy(Fragment.fromArray(children.slice(start, i))))
      start = i
      size = 0
    }
    size += weight
  }
  parts.push(container.copy(Fragment.fromArray(children.slice(start))))
  return parts
}

/**
 * The node with every quote and list in it within MAX_CONTAINER_BLOCKS; the
 * node itself when all are. Inner ones are cut first, so a quote holding a
 * long quote becomes quotes each holding a part of it. (The depth is already
 * bounded here, as for boundedBlocks.) A list's item is never cut: that
 * would add a bullet.
 */
function boundedContainers(node: PmNode): PmNode {
  let changed = false
  const children: PmNode[] = []
  node.forEach((child) => {
    // Nothing inside a node that holds no more than the bound is cut: each of a long list's items is passed at once.
    if (child.isTextblock || child.isLeaf || weightOf(child) <= MAX_CONTAINER_BLOCKS) {
      children.push(child)
      return
    }
    const bounded = boundedContainers(child)
    if (bounded !== child) changed = true
    const parts = CUT_CONTAINERS.has(bounded.type.name) ? cutContainer(bounded) : null
    if (parts) {
      changed = true
      children.push(...parts)
    } else children.push(bounded)
  })
  return changed ? node.copy(Fragment.fromArray(children)) : node
}

/**
 * The editor's first document for stored content: a document of `schema`
 * (a long one in groups of blocks, which its HTML does not show), its blocks
 * of text within MAX_BLOCK_BREAKS and its quotes and lists within
 * MAX_CONTAINER_BLOCKS, however either reader read it.
 */
export function storedDocument(schema: Schema, content: string | null | undefined): PmNode {
  const html = toEditorHtml(content)
  const own = ownMarkupTree(html)
  const read = own && readCleanedTree(schema, own)
  return groupedDocument(schema, boundedContainers(boundedBlocks(read ?? parsedDocument(schema, html))))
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
