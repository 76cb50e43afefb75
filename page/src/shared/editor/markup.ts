// The editor's own markup read straight from its text, without the page's
// HTML parser.
//
// Opening a 200 KB note parsed its text into a tree of some 11,000 nodes,
// walked that tree four times (the cleaner's bounds and its check that it
// keeps the tree whole, the dropping of layout white space, the reading into
// the schema), each step a call into the engine, and threw the tree away.
// The editor writes a small, regular markup, for which all of that has one
// outcome: the tree its tags spell out, kept whole by the cleaner. Here that
// tree is read from the text in one pass into plain objects, which the
// one-walk reader (./reader) reads as it reads a parsed tree, white space
// between tags already dropped as ./content drops it.
//
// Only text for which the parser's tree is the tree the tags spell out is
// read here: every tag one of the editor's, lower case, with no attribute
// but a checklist's class and an item's tick as the editor writes them,
// closed where it is opened and never where the parser would close or open
// anything of its own accord (a block inside text, an item outside a list);
// text with no character the parser changes (a carriage return, a NUL) and
// no character reference but the few the editor writes, nor a "<" once they
// are read, which the cleaner looks at; and no element deeper than the bound
// the parser's path flattens past (./bounds). For anything else the caller
// parses and cleans the text as before.
import { MAX_DEPTH, MAX_OPEN_FORMATTING } from './bounds'

/** Blocks of text: only text, marks and breaks inside. */
const TEXT_BLOCKS = new Set(['p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6'])
/** Marks. */
const INLINE = new Set(['b', 'i', 'strong', 'em', 'mark', 'code'])
/** Elements that hold blocks, and may hold text. */
const FLOW = new Set(['blockquote', 'li'])
const LISTS = new Set(['ul', 'ol'])
/** Blocks that may stand where FLOW allows them. */
const BLOCKS = new Set([...TEXT_BLOCKS, ...FLOW, ...LISTS, 'hr'])
BLOCKS.delete('li')
/** The one attribute (name and value) an element may carry. */
const OWN_ATTRIBUTE: Record<string, [string, string]> = { ul: ['class', 'todo'], li: ['data-checked', 'true'] }
/** An element of a kind with its attribute, as the stand-ins are kept by. */
const ATTRIBUTED_KINDS = new Map(Object.entries(OWN_ATTRIBUTE).map(([tag, [name, value]]) => [tag, `${tag} ${name}="${value}"`] as const))
/**
 * Every tag read here, by itself; any other is left to the parser. A tag read
 * from the text becomes the one string of its name, and its element's name
 * one string too, so the tree of a long note holds a few names rather than
 * two new strings an element.
 */
const TAG_NAMES = new Map([...BLOCKS, ...INLINE, 'li', 'br'].map((tag) => [tag, tag] as const))
const NODE_NAMES = new Map([...TAG_NAMES.keys(), 'body'].map((tag) => [tag, tag.toUpperCase()] as const))
/** Elements that are read alike side by side, which a run of them stands for. */
const LEAF_TAGS = new Map([
  ['br', '<br>'],
  ['hr', '<hr>'],
])

/** The references the editor's text holds, by the text between "&" and ";" ("lt" would give a "<"). */
const REFERENCES = new Map([['amp', '&'], ['gt', '>'], ['quot', '"'], ['apos', "'"], ['nbsp', '\u00a0']])
const REFERENCE_START = /[0-9A-Za-z#]/

const LAYOUT_SPACE = /^(\n\s\s|\n)$/

/**
 * A text between tags that is a line break, alone or before two spaces of
 * indent: layout of the text, not content. Both readers drop it, this one
 * as it reads and the parser's path from its tree (./content), and agree
 * only as long as they judge it by this one rule.
 */
export function isLayoutSpace(text: string): boolean {
  return text.length <= 3 && LAYOUT_SPACE.test(text)
}

/** Given up on: the text is parsed as before. */
const GIVE_UP = Symbol('give up')

export class MarkupText {
  readonly nodeType = 3
  readonly nodeName = '#text'
  readonly firstChild = null
  nextSibling: MarkupNode | null = null
  previousSibling: MarkupNode | null = null
  constructor(readonly nodeValue: string) {}
}

let standInDocument: Document | null = null
/** By the parent's kind, then the element's (see kind()). */
const standIns = new Map<string, Map<string, HTMLElement>>()
/** The kind of a line break among others, which reads as a break where one alone would not. */
const BREAK_AMONG_OTHERS = 'br+'

export class MarkupElement {
  readonly nodeType = 1
  readonly nodeValue = null
  readonly nodeName: string
  firstChild: MarkupNode | null = null
  lastChild: MarkupNode | null = null
  nextSibling: MarkupNode | null = null
  previousSibling: MarkupNode | null = null
  /**
   * How many of this leaf stand side by side here, read as that many: a long
   * run of line breaks or rules is one element of the tree, not one each.
   */
  runLength = 1
  constructor(
    readonly tag: string,
    /** The attribute's name and value, or null. */
    readonly attribute: [string, string] | null,
    readonly parent: MarkupElement | null,
  ) {
    this.nodeName = NODE_NAMES.get(tag) as string
  }

  hasAttribute(name: string): boolean {
    return this.attribute !== null && this.attribute[0] === name
  }

  append(child: MarkupNode): void {
    child.previousSibling = this.lastChild
    if (this.lastChild) this.lastChild.nextSibling = child
    else this.firstChild = child
    this.lastChild = child
  }

  /** The tag, or the tag and attribute, as written: what the rules read of an element. */
  private kind(): string {
    return this.attribute ? (ATTRIBUTED_KINDS.get(this.tag) as string) : this.tag
  }

  private shallow(doc: Document): HTMLElement {
    const el = doc.createElement(this.tag)
    if (this.attribute) el.setAttribute(this.attribute[0], this.attribute[1])
    return el
  }

  /**
   * A parsed element like this one, for the schema's rules to read their
   * attributes from: they read the element, its attributes and its parent's,
   * and a break reads its siblings, only to know whether it is all its block
   * holds but blank text, which one of two stand-ins answers. Kept for each
   * kind of element and parent.
   */
  standIn(): HTMLElement {
    const parent = this.parent
    const amongOthers = this.tag === 'br' && !!parent && !this.aloneIn(parent)
    const parentKind = parent ? parent.kind() : 'body'
    const kind = amongOthers ? BREAK_AMONG_OTHERS : this.kind()
    let ofParent = standIns.get(parentKind)
    if (!ofParent) standIns.set(parentKind, (ofParent = new Map()))
    let el = ofParent.get(kind)
    if (!el) {
      standInDocument ??= document.implementation.createHTMLDocument('')
      const doc = standInDocument
      el = this.shallow(doc)
      const holder = parent ? parent.shallow(doc) : doc.createElement('body')
      holder.appendChild(el)
      if (amongOthers) holder.appendChild(doc.createTextNode('x'))
      ofParent.set(kind, el)
    }
    return el
  }

  /** Whether all `parent` holds besides this is blank text; mostly known from its first child or two. */
  private aloneIn(parent: MarkupElement): boolean {
    if (this.runLength > 1) return false
    for (let child = parent.firstChild; child; child = child.nextSibling) {
      if (child === this || (child instanceof MarkupText && !/\S/.test(child.nodeValue))) continue
      return false
    }
    return true
  }
}

export type MarkupNode = MarkupText | MarkupElement

/**
 * The text between tags with its references read, `amp` being the first "&"
 * at or after `from` (or -1); throws GIVE_UP where the parser would read it
 * otherwise.
 */
function decodedText(html: string, from: number, to: number, amp: number): string {
  let out = ''
  let at = from
  while (amp >= 0 && amp < to) {
    out += html.slice(at, amp)
    if (!REFERENCE_START.test(html[amp + 1] ?? '')) {
      out += '&'
      at = amp + 1
    } else {
      const semi = html.indexOf(';', amp)
      const char = semi > 0 && semi < to && semi - amp <= 5 ? REFERENCES.get(html.slice(amp + 1, semi)) : undefined
      if (char === undefined) throw GIVE_UP
      out += char
      at = semi + 1
    }
    amp = html.indexOf('&', at)
  }
  return out + html.slice(at, to)
}

/** The end of a tag's name that starts at `at`: its lower-case letters and digits. */
function nameEnd(html: string, at: number): number {
  let i = at
  for (;;) {
    const c = html.charCodeAt(i)
    if ((c >= 97 && c <= 122) || (c >= 48 && c <= 57)) i++
    else return i
  }
}

/**
 * The body the page's parser and the stored cleaner would give for `html`
 * with the white space between tags dropped, as plain objects; null where
 * that is not sure from the text alone.
 */
export function ownMarkupTree(html: string): MarkupElement | null {
  if (html.charCodeAt(0) !== 60 || html.includes('\r') || html.includes('\0')) return null
  try {
    return readTree(html)
  } catch (e) {
    if (e === GIVE_UP) return null
    throw e
  }
}

function readTree(html: string): MarkupElement {
  const body = new MarkupElement('body', null, null)
  let open = body
  let marks = 0
  let depth = 0
  const n = html.length
  let at = 0
  let amp = html.indexOf('&')
  while (at < n) {
    const lt = html.indexOf('<', at)
    const textEnd = lt < 0 ? n : lt
    if (textEnd > at) {
      // Looked for once past each "&": a long note often has none, and looking again from every text to the end was most of the reading.
      if (amp >= 0 && amp < at) amp = html.indexOf('&', at)
      let text: string
      if (amp < 0 || amp >= textEnd) text = html.slice(at, textEnd)
      else {
        text = decodedText(html, at, textEnd, amp)
        if (text.includes('<')) throw GIVE_UP
        amp = html.indexOf('&', textEnd)
      }
      if (LISTS.has(open.tag) && /\S/.test(text)) throw GIVE_UP
      if (!isLayoutSpace(text)) open.append(new MarkupText(text))
    }
    if (lt < 0) break
    if (html.charCodeAt(lt + 1) === 47) {
      // An end tag: the open element's own.
      const end = nameEnd(html, lt + 2)
      if (html.charCodeAt(end) !== 62 || html.slice(lt + 2, end) !== open.tag || open === body) throw GIVE_UP
      if (INLINE.has(open.tag)) marks--
      depth--
      open = open.parent as MarkupElement
      at = end + 1
      continue
    }
    const end = nameEnd(html, lt + 1)
    const tag = TAG_NAMES.get(html.slice(lt + 1, end))
    if (tag === undefined) throw GIVE_UP
    let attribute: [string, string] | null = null
    let close = end
    if (html.charCodeAt(end) === 32) {
      const own = OWN_ATTRIBUTE[tag]
      if (!own) throw GIVE_UP
      const spelled = ` ${own[0]}="${own[1]}">`
      if (!html.startsWith(spelled, end)) throw GIVE_UP
      attribute = own
      close = end + spelled.length - 1
    }
    if (html.charCodeAt(close) !== 62) throw GIVE_UP
    at = close + 1
    const where = open.tag
    const inFlow = where === 'body' || FLOW.has(where)
    if (tag === 'li') {
      if (!LISTS.has(where)) throw GIVE_UP
    } else if (LISTS.has(where)) throw GIVE_UP
    else if (BLOCKS.has(tag)) {
      if (!inFlow) throw GIVE_UP
    } else if (!INLINE.has(tag) && tag !== 'br') throw GIVE_UP
    if (++depth > MAX_DEPTH) throw GIVE_UP
    const spelled = LEAF_TAGS.get(tag)
    if (spelled !== undefined) {
      depth--
      let run = open.lastChild
      if (run instanceof MarkupElement && run.tag === tag) run.runLength++
      else open.append((run = new MarkupElement(tag, attribute, open)))
      // The same tag right after it reads the same: a long run goes by its spelling alone.
      while (html.startsWith(spelled, at)) {
        run.runLength++
        at += spelled.length
      }
      continue
    }
    const element = new MarkupElement(tag, attribute, open)
    open.append(element)
    if (INLINE.has(tag) && ++marks > MAX_OPEN_FORMATTING) throw GIVE_UP
    open = element
  }
  if (open !== body) throw GIVE_UP
  return body
}
