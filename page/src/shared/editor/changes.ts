// How the editor reports its content without paying for the whole document
// on every keystroke:
// - documentHtml gives the same HTML as the editor's own serialiser, but
//   keeps each top-level block's HTML with the block: a keystroke changes one
//   block, and the document's other blocks are the very same (unchanged)
//   objects, so only that block is serialised again.
// - spaces are written so that the reader gives them back: one a collapsing
//   reading of the HTML would drop (a space after a space, at a block's
//   start or after a line break, at a block's end) is written as U+00A0, as
//   an editable element of the page writes them (keptSpaces);
// - ChangeEmitter reports a burst of changes once, a short idle after the
//   last one (and at least every EMIT_MAX_WAIT_MS while they keep coming);
//   flush() reports at once what is still waiting (blur, close, page hide,
//   and the program's quit).
import { DOMSerializer, Fragment, type DOMOutputSpec, type Node as PmNode, type Schema } from '@tiptap/pm/model'
import { onBeforeQuit } from '../../platform/quit'
import { forEachBlock } from './groups'
import { readAllTypedText } from './readAfterFrame'

/** The quiet time after the last change before the content is reported. */
export const EMIT_IDLE_MS = 250
/** The longest changes wait while typing goes on without a pause. */
export const EMIT_MAX_WAIT_MS = 1000

export class DocumentHtml {
  private readonly serializer: DOMSerializer
  private readonly blocks = new WeakMap<PmNode, string>()
  private readonly scratch = document.implementation.createHTMLDocument()
  private readonly text: TextHtml

  constructor(schema: Schema) {
    this.serializer = DOMSerializer.fromSchema(schema)
    this.text = new TextHtml(this.serializer, this.scratch)
  }

  /** The document's HTML fragment, block by block. */
  of(doc: PmNode): string {
    let out = ''
    forEachBlock(doc, (block) => {
      out += this.block(block)
    })
    return out
  }

  private block(block: PmNode): string {
    const known = this.blocks.get(block)
    if (known !== undefined) return known
    const kept = keptSpaces(block)
    let html = this.text.of(kept)
    if (html === null) {
      const container = this.scratch.createElement('div')
      container.appendChild(this.serializer.serializeFragment(Fragment.from(kept), { document: this.scratch }))
      html = container.innerHTML
    }
    this.blocks.set(block, html)
    return html
  }

  /**
   * Serialises the document's blocks a few at a time while the page is idle,
   * so the first report after opening a long document serialises only what
   * changed. Gives the function that stops it.
   */
  prepare(doc: PmNode): () => void {
    const blocks: PmNode[] = []
    forEachBlock(doc, (block) => blocks.push(block))
    let next = 0
    let stopped = false
    let handle: number | ReturnType<typeof setTimeout> | undefined
    const idle = typeof requestIdleCallback === 'function'
    const slice = () => {
      // Short slices: a key pressed meanwhile waits for the slice to end.
      const until = performance.now() + PREPARE_SLICE_MS
      while (!stopped && next < blocks.length && performance.now() < until) this.block(blocks[next++])
      if (!stopped && next < blocks.length) handle = idle ? requestIdleCallback(slice) : setTimeout(slice, 0)
    }
    handle = idle ? requestIdleCallback(slice) : setTimeout(slice, 0)
    return () => {
      stopped = true
      if (idle && typeof handle === 'number') cancelIdleCallback(handle)
      else clearTimeout(handle as ReturnType<typeof setTimeout>)
    }
  }
}

const PREPARE_SLICE_MS = 4

/** An element's tags as the serialiser writes them for one node or mark; null where it writes more than one element. */
interface Tags {
  open: string
  /** "" for an element without content (a line break, a rule). */
  close: string
}

type Attrs = PmNode['attrs']

// Elements whose text the page's HTML writing leaves unescaped, and those without an end tag.
const RAW_TEXT_TAGS = new Set(['SCRIPT', 'STYLE', 'XMP', 'IFRAME', 'NOEMBED', 'NOFRAMES', 'PLAINTEXT', 'NOSCRIPT', 'TEMPLATE'])

/**
 * The HTML the DOM serialiser and the page's HTML writing (innerHTML) give a
 * block, written as text: a paste of a few thousand blocks made each block's
 * elements in a scratch document first, a few hundred milliseconds. Each
 * node or mark is rendered once for its attributes by the serialiser itself,
 * and its tags are kept; text is escaped as innerHTML escapes it. A block
 * holding anything rendered as more than one element is left to the DOM.
 */
export class TextHtml {
  private readonly nodeTags = new Map<string, Map<string, Tags | null>>()
  private readonly markTags = new Map<string, Map<string, Tags | null>>()

  constructor(
    private readonly serializer: DOMSerializer,
    private readonly scratch: Document,
  ) {}

  /** The block's HTML; null where the DOM must write it. */
  of(block: PmNode): string | null {
    const out: string[] = []
    return this.node(block, out) ? out.join('') : null
  }

  private node(node: PmNode, out: string[]): boolean {
    const tags = this.tags(this.nodeTags, node.type.name, node.attrs, () => this.serializer.nodes[node.type.name]?.(node))
    if (!tags) return false
    // A leaf is one element without content; anything else has its content inside its element.
    if (node.isLeaf !== (tags.close === '')) return false
    out.push(tags.open)
    if (node.isLeaf) return true
    if (!this.fragment(node, out)) return false
    out.push(tags.close)
    return true
  }

  /** The node's content, marks opened and closed as serializeFragment does. */
  private fragment(parent: PmNode, out: string[]): boolean {
    const active: { mark: PmNode['marks'][number]; close: string }[] = []
    let ok = true
    parent.forEach((child) => {
      if (!ok) return
      const marks = child.marks
      if (active.length || marks.length) {
        let keep = 0
        let rendered = 0
        while (keep < active.length && rendered < marks.length) {
          const next = marks[rendered]
          if (!this.serializer.marks[next.type.name]) {
            rendered++
            continue
          }
          if (!next.eq(active[keep].mark) || next.type.spec.spanning === false) break
          keep++
          rendered++
        }
        while (keep < active.length) out.push((active.pop() as { close: string }).close)
        while (rendered < marks.length) {
          const mark = marks[rendered++]
          const toDOM = this.serializer.marks[mark.type.name]
          if (!toDOM) continue
          const tags = this.tags(this.markTags, mark.type.name, mark.attrs, () => toDOM(mark, child.isInline))
          if (!tags || tags.close === '') {
            ok = false
            return
          }
          out.push(tags.open)
          active.push({ mark, close: tags.close })
        }
      }
      if (child.isText) out.push(escapeText(child.text as string))
      else if (!this.node(child, out)) ok = false
    })
    while (ok && active.length) out.push((active.pop() as { close: string }).close)
    return ok
  }

  /** The tags of a node or mark type for these attributes, rendered once by the serialiser. */
  private tags(cache: Map<string, Map<string, Tags | null>>, type: string, attrs: Attrs, spec: () => DOMOutputSpec | undefined): Tags | null {
    let byAttrs = cache.get(type)
    if (!byAttrs) cache.set(type, (byAttrs = new Map()))
    const key = JSON.stringify(attrs)
    let tags = byAttrs.get(key)
    if (tags === undefined) {
      tags = null
      const structure = spec()
      if (structure !== undefined) {
        const { dom, contentDOM } = DOMSerializer.renderSpec(this.scratch, structure)
        if (dom.nodeType === 1 && !dom.firstChild && (!contentDOM || contentDOM === dom) && !RAW_TEXT_TAGS.has(dom.nodeName)) {
          const html = (dom as Element).outerHTML
          const close = `</${dom.nodeName.toLowerCase()}>`
          if (contentDOM && html.endsWith(close)) tags = { open: html.slice(0, -close.length), close }
          else if (!contentDOM && !html.endsWith(close)) tags = { open: html, close: '' }
        }
      }
      byAttrs.set(key, tags)
    }
    return tags
  }
}

const TEXT_ESCAPES = /[&<>\u00a0]/g
const TEXT_ESCAPED: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '\u00a0': '&nbsp;' }

/** Text as the page's HTML writing escapes it. */
function escapeText(text: string): string {
  return text.replace(TEXT_ESCAPES, (c) => TEXT_ESCAPED[c])
}

/** The white space a collapsing reading of HTML folds into the space before it (no U+00A0). */
const COLLAPSING = new Set([' ', '\t', '\n', '\r', '\f'])
/** A text whose spaces might not all survive that reading. */
const DOUBTFUL_SPACE = /^ | $|[ \t\n\r\f] /

/** A text node, whose text can be given anew (not in the model's typings). */
type TextNode = PmNode & { withText(text: string): PmNode }

/**
 * The block with each space that the editor's reading of stored HTML would
 * drop written as U+00A0: a space after a space, at the start of a block or
 * a line, and the last one at a block's end. The reading keeps a U+00A0 and
 * counts it as no white space, so the space after it stays a space: a run
 * comes out alternating, as typed into an editable element. Text the
 * reading keeps as it is comes back unchanged, and so does the block.
 */
export function keptSpaces(block: PmNode): PmNode {
  if (block.isTextblock) return keptTextSpaces(block)
  if (block.isLeaf) return block
  let changed = false
  const children: PmNode[] = []
  block.forEach((child) => {
    const kept = keptSpaces(child)
    if (kept !== child) changed = true
    children.push(kept)
  })
  return changed ? block.copy(Fragment.fromArray(children)) : block
}

function keptTextSpaces(block: PmNode): PmNode {
  let doubtful = false
  block.forEach((child) => {
    if (child.isText && DOUBTFUL_SPACE.test(child.text as string)) doubtful = true
  })
  if (!doubtful) return block
  // Whether what came before would make a space there go: the block's or a line's start, or white space.
  let spaceGoes = true
  const children: PmNode[] = []
  block.forEach((child) => {
    if (!child.isText) {
      spaceGoes = true
      children.push(child)
      return
    }
    // By code units, copying the runs between the spaces that change: no half of a pair is white space.
    const source = child.text as string
    let text = ''
    let copied = 0
    for (let i = 0; i < source.length; i++) {
      const c = source[i]
      if (c === ' ' && spaceGoes) {
        text += source.slice(copied, i) + '\u00a0'
        copied = i + 1
        spaceGoes = false
      } else spaceGoes = COLLAPSING.has(c)
    }
    if (copied > 0) text += source.slice(copied)
    children.push(copied === 0 ? child : (child as TextNode).withText(text))
  })
  // The reading trims the white space at the end of the block's last text.
  const last = children[children.length - 1]
  if (last?.isText && (last.text as string).endsWith(' ')) {
    const text = last.text as string
    children[children.length - 1] = (last as TextNode).withText(`${text.slice(0, -1)}\u00a0`)
  }
  return block.copy(Fragment.fromArray(children))
}

const waiting = new Set<ChangeEmitter>()

/**
 * Reports every editor's change that is still waiting; the page calls it
 * before it goes away. True when there was any (its store has a save to make).
 */
export function flushEditorChanges(): boolean {
  // A key typed a moment ago is a change too.
  readAllTypedText()
  const any = waiting.size > 0
  for (const emitter of [...waiting]) emitter.flush()
  return any
}

// A quit hands the last keystrokes to their store before the stores' own flushes settle.
onBeforeQuit(flushEditorChanges)

let pageListeners = false
function listenForPageExit(): void {
  if (pageListeners || typeof window === 'undefined') return
  pageListeners = true
  window.addEventListener('pagehide', flushEditorChanges)
  window.addEventListener('beforeunload', flushEditorChanges)
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flushEditorChanges()
  })
}

export class ChangeEmitter {
  private timer: ReturnType<typeof setTimeout> | null = null
  private firstAt = 0

  constructor(
    private readonly report: () => void,
    private readonly now: () => number = () => Date.now(),
  ) {
    listenForPageExit()
  }

  get pending(): boolean {
    return this.timer !== null
  }

  /** A change was made: report it after a quiet time, or by the longest wait. */
  changed(): void {
    const t = this.now()
    if (this.timer === null) this.firstAt = t
    else clearTimeout(this.timer)
    const wait = Math.max(0, Math.min(EMIT_IDLE_MS, this.firstAt + EMIT_MAX_WAIT_MS - t))
    this.timer = setTimeout(() => this.flush(), wait)
    waiting.add(this)
  }

  /**
   * A change that is a whole edit of its own (a paste, a drop): reported once
   * the next frame has shown it, without the quiet time, unless more changes
   * come first, which then wait as any do.
   */
  ended(): void {
    this.changed()
    const timer = this.timer
    const afterFrame = (f: () => void) =>
      typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => setTimeout(f, 0)) : setTimeout(f, 0)
    afterFrame(() => {
      if (this.timer === timer) this.flush()
    })
  }

  /** Reports now what is waiting; nothing when nothing is. */
  flush(): void {
    if (this.timer === null) return
    clearTimeout(this.timer)
    this.timer = null
    waiting.delete(this)
    this.report()
  }
}
