// The documents of the stored texts opened lately, kept so that opening the
// same text again does not read it again: reading a 200 KB note into the
// editor's schema was half the script of opening it (12-20 ms), and made
// much of the garbage collected right after.
//
// A document is kept by the very text it was read from, and reading a text
// always gives the same document, so a kept one is only ever taken for that
// text: a note edited since, saved from elsewhere or brought back by a
// restore has another text, which is read anew.
//
// Every editor has a schema of its own, whose nodes no other editor takes, and
// that schema holds the editor it was made for. The documents are therefore
// kept in a schema of this file's own (copied into it while the page is idle,
// so none holds an editor that is gone for longer), and each opening gets a
// copy in its editor's schema: node for node, with no markup to read, a
// fraction of the reading.
import { getSchema } from '@tiptap/core'
import { Fragment, type Mark, type Node as PmNode, type Schema } from '@tiptap/pm/model'
import { storedDocument } from './content'
import { editorExtensions } from './extensions'

/** The shortest text whose document is kept: a shorter one reads in about a millisecond or less. */
const KEPT_FROM = 20_000
/** How many documents are kept, the most lately opened… */
const KEPT_DOCUMENTS = 8
/** …and the most stored text they are read from, together (a few documents of a few hundred KB). */
const KEPT_TEXT = 2_000_000

interface Kept {
  text: string
  /** In the kept schema once copied there; until then in the schema of the editor that read it. */
  doc: PmNode
}

/** The most lately opened last. */
const kept: Kept[] = []
let keptSchema: Schema | null = null
let copying: number | null = null

/** `node` and everything in it in `schema`, which has the same nodes and marks by name. */
function copyInto(schema: Schema, node: PmNode, marks: Map<Mark, Mark>): PmNode {
  const own = node.marks.length === 0 ? node.marks : node.marks.map((m) => markInto(schema, m, marks))
  if (node.isText) return schema.text(node.text as string, own)
  let content: Fragment | null = null
  if (node.childCount > 0) {
    const children: PmNode[] = new Array<PmNode>(node.childCount)
    for (let i = 0; i < node.childCount; i++) children[i] = copyInto(schema, node.child(i), marks)
    content = Fragment.fromArray(children)
  }
  return schema.nodes[node.type.name].create(node.attrs, content, own)
}

function markInto(schema: Schema, mark: Mark, marks: Map<Mark, Mark>): Mark {
  let copy = marks.get(mark)
  if (!copy) {
    copy = schema.marks[mark.type.name].create(mark.attrs)
    marks.set(mark, copy)
  }
  return copy
}

/** `doc` in `schema`: itself when it is of that schema already. */
export function documentIn(schema: Schema, doc: PmNode): PmNode {
  return doc.type.schema === schema ? doc : copyInto(schema, doc, new Map())
}

/** Copies the kept documents still in an editor's schema into the kept schema. */
function copyKept(): void {
  copying = null
  keptSchema ??= getSchema(editorExtensions())
  for (const entry of kept) entry.doc = documentIn(keptSchema, entry.doc)
}

function keep(text: string, doc: PmNode): void {
  const at = kept.findIndex((entry) => entry.text === text)
  if (at >= 0) kept.splice(at, 1)
  if (text.length < KEPT_FROM || text.length > KEPT_TEXT) return
  kept.push({ text, doc })
  let total = kept.reduce((sum, entry) => sum + entry.text.length, 0)
  while (kept.length > KEPT_DOCUMENTS || total > KEPT_TEXT) total -= (kept.shift() as Kept).text.length
  if (copying !== null || kept.every((entry) => entry.doc.type.schema === keptSchema)) return
  if (typeof requestIdleCallback === 'function') copying = requestIdleCallback(copyKept, { timeout: 2000 })
  else copyKept()
}

/**
 * The document an editor of `schema` opens stored content as: the one
 * storedDocument reads from it (./content), taken from the kept documents
 * when the same text was opened lately.
 */
export function openedDocument(schema: Schema, content: string | null | undefined): PmNode {
  const text = content ?? ''
  const found = kept.find((entry) => entry.text === text)
  const doc = found ? documentIn(schema, found.doc) : storedDocument(schema, text)
  keep(text, found?.doc ?? doc)
  return doc
}

/** Forgets every kept document (for tests). */
export function forgetOpenedDocuments(): void {
  kept.length = 0
  if (copying !== null && typeof cancelIdleCallback === 'function') cancelIdleCallback(copying)
  copying = null
}
