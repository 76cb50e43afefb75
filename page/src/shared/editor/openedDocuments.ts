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
//
// A few of the long texts a list shows are also read ahead of their opening,
// while the page is idle (readAheadWhenIdle): the first opening of a long
// note then waits for no reading either.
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

/** The most documents read ahead of an opening kept at a time (see readAheadWhenIdle). */
const READ_AHEAD = 3
/** The idle time a reading ahead waits for (a 200 KB text reads in some 15 ms), and how many idle moments too short it waits through. */
const READ_AHEAD_IDLE_MS = 30
const READ_AHEAD_WAITS = 20

interface Kept {
  text: string
  /** In the kept schema once copied there; until then in the schema of the editor that read it. */
  doc: PmNode
  /** Read ahead of an opening, and not opened since. */
  ahead?: true
}

/** The most lately opened last; those read ahead first, the first to go. */
const kept: Kept[] = []
let keptSchema: Schema | null = null
let copying: number | null = null
/** The texts still to read ahead, and the idle callback that reads the next. */
let ahead: string[] = []
let reading: number | null = null
let waited = 0

/**
 * `node` and everything in it in `schema`, which has the same nodes and marks
 * by name. The reader makes one node of a short text, a leaf or an empty
 * block for all its places, and `childless` keeps each copied once, so the
 * copy shares them as the document did.
 */
function copyInto(schema: Schema, node: PmNode, marks: Map<Mark, Mark>, childless: Map<PmNode, PmNode>): PmNode {
  if (node.childCount === 0) {
    let copy = childless.get(node)
    if (!copy) childless.set(node, (copy = copyNode(schema, node, marks, null)))
    return copy
  }
  const children: PmNode[] = new Array<PmNode>(node.childCount)
  for (let i = 0; i < node.childCount; i++) children[i] = copyInto(schema, node.child(i), marks, childless)
  return copyNode(schema, node, marks, Fragment.fromArray(children))
}

function copyNode(schema: Schema, node: PmNode, marks: Map<Mark, Mark>, content: Fragment | null): PmNode {
  const own = node.marks.length === 0 ? node.marks : node.marks.map((m) => markInto(schema, m, marks))
  if (node.isText) return schema.text(node.text as string, own)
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
  return doc.type.schema === schema ? doc : copyInto(schema, doc, new Map(), new Map())
}

/** Copies the kept documents still in an editor's schema into the kept schema. */
function copyKept(): void {
  copying = null
  keptSchema ??= getSchema(editorExtensions())
  for (const entry of kept) entry.doc = documentIn(keptSchema, entry.doc)
}

const textOf = (entries: readonly Kept[]) => entries.reduce((sum, entry) => sum + entry.text.length, 0)

function keep(text: string, doc: PmNode): void {
  const at = kept.findIndex((entry) => entry.text === text)
  if (at >= 0) kept.splice(at, 1)
  if (text.length < KEPT_FROM || text.length > KEPT_TEXT) return
  kept.push({ text, doc })
  let total = textOf(kept)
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

/** Reads the next text ahead, in an idle moment long enough for it; one each moment. */
function readNext(deadline: IdleDeadline): void {
  reading = null
  if (deadline.timeRemaining() < READ_AHEAD_IDLE_MS) {
    // A page busy in every frame (an animation) does not read ahead at all.
    if (++waited > READ_AHEAD_WAITS) ahead = []
    scheduleReading()
    return
  }
  waited = 0
  const text = ahead.shift()
  if (text !== undefined && !kept.some((entry) => entry.text === text)) {
    // Room is made by dropping what was read ahead before, never what was opened.
    const read = kept.filter((entry) => entry.ahead)
    while (read.length >= READ_AHEAD || (read.length > 0 && (kept.length >= KEPT_DOCUMENTS || textOf(kept) + text.length > KEPT_TEXT)))
      kept.splice(kept.indexOf(read.shift() as Kept), 1)
    if (kept.length < KEPT_DOCUMENTS && textOf(kept) + text.length <= KEPT_TEXT) {
      keptSchema ??= getSchema(editorExtensions())
      try {
        kept.unshift({ text, doc: storedDocument(keptSchema, text), ahead: true })
      } catch (e) {
        // Opening it reads it again, and meets the same fault there.
        console.error('[editor] reading ahead failed:', e)
      }
    }
  }
  scheduleReading()
}

function scheduleReading(): void {
  if (reading === null && ahead.length > 0) reading = requestIdleCallback(readNext)
}

/**
 * Reads the long texts among `texts` (the first few, in their order) ahead
 * of their opening while the page is idle, so that opening one does not
 * read it; each call takes the place of the one before. Texts read ahead
 * never take the place of documents opened lately.
 */
export function readAheadWhenIdle(texts: readonly string[]): void {
  ahead = texts.filter((text) => text.length >= KEPT_FROM && text.length <= KEPT_TEXT).slice(0, READ_AHEAD)
  waited = 0
  if (ahead.length > 0 && typeof requestIdleCallback === 'function') scheduleReading()
  else stopReadingAhead()
}

/** Calls off the reading ahead still to come. */
export function stopReadingAhead(): void {
  ahead = []
  if (reading !== null && typeof cancelIdleCallback === 'function') cancelIdleCallback(reading)
  reading = null
}

/** Forgets every kept document (for tests). */
export function forgetOpenedDocuments(): void {
  kept.length = 0
  if (copying !== null && typeof cancelIdleCallback === 'function') cancelIdleCallback(copying)
  copying = null
  stopReadingAhead()
}
