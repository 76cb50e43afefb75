// How much stored markup may make the HTML parser build, before and after
// it parses.
//
// The parser keeps a list of the formatting elements still open (b, i, font,
// strong, …) and rebuilds all of them wherever text or an inline element
// follows the end of the block they were in. A note whose first paragraph
// opens a thousand <b style="…"> and closes none therefore holds a thousand
// elements in each later paragraph: a million for a thousand paragraphs,
// from 50 KB, and the parse alone holds the window for seconds.
//
// - boundedMarkup(html) drops each formatting start tag that would leave more
//   than MAX_OPEN_FORMATTING of them open, before the parse. The editor itself
//   never nests formatting more than three deep (bold, italic, code). To know
//   which tags are tags, it reads the text as the parser's tokenizer does in
//   its ordinary states, and takes out whole the few elements inside which
//   the tokenizer reads otherwise depending on where they stand (script,
//   noscript, svg, math, select), which the cleaner drops with their content
//   anyway: the markup the parser then gets is read the same by both.
//   Which formatting is open is counted apart, less only where its own end
//   tag closes the element on top: the parser keeps formatting that another
//   end tag closed aside and opens it again, so the count never falls short
//   of its list.
//   The scan keeps a model of the parser's stack of open elements
//   (./openElements), closing elements where the parser closes them (an
//   open paragraph at a block, an item at the next, what an end tag's
//   element holds). On it, a start tag that would leave more than
//   MAX_OPEN_ELEMENTS elements open is dropped, and the end tag that closes
//   it with it: the parser looks through its whole stack of open elements at
//   most start tags (for a paragraph to close), so 3,000 lists left open cost
//   it 3,000 walks of 6,000 elements, and a text of them up to the size limit
//   would hold the window for minutes. The bound lies well past the depth
//   below which the flattening keeps no more than the content
//   (flattenPastDepth), and below the 512 levels past which the parser's
//   own tree keeps not even its order; what the parser closes stays closed
//   on the model, so a thousand paragraphs each leaving a span open stay
//   paragraphs.
//   Where the model is sure of the parser's stack (the editor's markup,
//   older blocks, marks and tables), a start tag whose element would stand
//   deeper than MAX_DEPTH is dropped as well, with the tags that act only
//   among such elements, so the parser never builds the levels the
//   flattening takes out, and the tree comes out as the flattening leaves
//   it: each level costs the parser a walk at most start tags, and a
//   megabyte of lists nested five hundred deep, time and again, held the
//   window for most of a second. Past a tag the model does not follow, a
//   scan that dropped anything so gives up and drops by MAX_OPEN_ELEMENTS
//   alone, which for those lists, at a thousand elements open, was as slow.
// - flattenFormattingPast(body, budget) takes the formatting elements past
//   the budget out of the parsed tree, keeping what they hold, so the cleaner
//   and the editor walk no more than the content spells out.
// - flattenPastDepth(body) keeps the parsed tree within MAX_DEPTH levels:
//   every element deeper than that stands aside for its content, so no step
//   after the parse (cleaning, reading, drawing, saving) goes deeper than the
//   bound however deep the stored text nests. The parser itself stops
//   nesting at 512 levels and hangs what comes deeper higher up, where text
//   that follows can come before it, which this flattening cannot tell from
//   what the text spells out: below the bound, only the content is left (in
//   the order the text gives, for what the scan before the parse dropped by
//   depth). The editor's
//   own reader of its markup (./markup) leaves any text deeper than the bound
//   to this path.

import { OpenElements, type Effect } from './openElements'

/** The parser's formatting elements: the ones it rebuilds. */
const FORMATTING = new Set(['a', 'b', 'big', 'code', 'em', 'font', 'i', 'nobr', 's', 'small', 'strike', 'strong', 'tt', 'u'])
const FORMATTING_TAGS = new Set([...FORMATTING].map((tag) => tag.toUpperCase()))

/** Elements without content or end tag. */
const VOID = new Set([
  'area', 'base', 'basefont', 'bgsound', 'br', 'col', 'embed', 'frame', 'hr', 'image', 'img', 'input', 'keygen',
  'link', 'meta', 'param', 'source', 'track', 'wbr',
])

/** Elements whose content the tokenizer reads as text up to their end tag, wherever they stand here. */
const RAW_TEXT = new Set(['iframe', 'noembed', 'noframes', 'style', 'textarea', 'title', 'xmp'])

/** Elements taken out whole, with what the tokenizer reads as theirs. */
const TAKEN_OUT_RAW = new Set(['noscript', 'script'])
const TAKEN_OUT_FOREIGN = new Set(['math', 'svg'])

/** Start tags that end foreign content: the parser reads them as HTML again. */
const FOREIGN_BREAKOUT = new Set([
  'b', 'big', 'blockquote', 'body', 'br', 'center', 'code', 'dd', 'div', 'dl', 'dt', 'em', 'embed', 'h1', 'h2',
  'h3', 'h4', 'h5', 'h6', 'head', 'hr', 'i', 'img', 'li', 'listing', 'menu', 'meta', 'nobr', 'ol', 'p', 'pre',
  'ruby', 's', 'small', 'span', 'strong', 'strike', 'sub', 'sup', 'table', 'tt', 'u', 'ul', 'var', 'font',
])
/** Start tags that end a select. */
const SELECT_END = new Set(['input', 'keygen', 'select', 'textarea', 'caption', 'table', 'tbody', 'tfoot', 'thead', 'tr', 'td', 'th'])

export const MAX_OPEN_FORMATTING = 16

/** The most elements the text may leave open at once, where the scan does not know the parser's tree. */
export const MAX_OPEN_ELEMENTS = 256

/** Elements a like start tag closes, where it stands right on top of them, for tags the model of the parser's stack does not follow. */
const CLOSED_BY_LIKE = new Set(['p', 'li', 'dd', 'dt', 'option', 'optgroup', 'tr', 'td', 'th', 'rb', 'rt', 'rp', 'rtc'])

/** Stands on the stack for an element whose start tag was dropped, until its end tag (dropped too). */
const DROPPED = '\u0000'
const droppedNames = new Map<string, string>()
function dropped(name: string): string {
  let stand = droppedNames.get(name)
  if (stand === undefined) droppedNames.set(name, (stand = DROPPED + name))
  return stand
}

/**
 * The deepest an element of stored content stands below the body. The
 * editor's own commands nest a few levels (a list in a list in a quote, the
 * item's paragraph, three marks); a list indented thirty times is still
 * within it.
 */
export const MAX_DEPTH = 64

/** Elements without content, which stay where they stand at any depth. */
const LEAVES = new Set(['BR', 'HR'])

// Stands where a tag was taken out, so the text around it cannot join into a tag.
const SEAM = '<!---->'

const SPACE = new Set(['\t', '\n', '\f', '\r', ' '])

interface Token {
  kind: 'start' | 'end' | 'other' | 'text'
  name: string
  /** Just past the token; the text's length where it runs to the end. */
  end: number
  /** The text ends inside the tag, which the tokenizer then drops. */
  unfinished?: boolean
}

function isAlpha(code: number): boolean {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122)
}

/** Where a tag whose name ends at `at` ends, through its attributes as the tokenizer reads them; -1 at the text's end. */
function tagEnd(html: string, at: number): number {
  const n = html.length
  let i = at
  // Before an attribute name, or after one.
  for (;;) {
    while (i < n && SPACE.has(html[i])) i++
    if (i >= n) return -1
    let c = html[i]
    if (c === '>') return i + 1
    if (c === '/') {
      i++
      continue
    }
    // An attribute name: its first character may be "=", which belongs to it.
    i++
    while (i < n && !SPACE.has(html[i]) && html[i] !== '/' && html[i] !== '>' && html[i] !== '=') i++
    while (i < n && SPACE.has(html[i])) i++
    if (i >= n) return -1
    if (html[i] !== '=') continue
    // A value.
    i++
    while (i < n && SPACE.has(html[i])) i++
    if (i >= n) return -1
    c = html[i]
    if (c === '"' || c === "'") {
      const close = html.indexOf(c, i + 1)
      if (close < 0) return -1
      i = close + 1
    } else {
      while (i < n && !SPACE.has(html[i]) && html[i] !== '>') i++
    }
  }
}

/**
 * The tag name starting at `at` (a letter) and where it ends; in lower case
 * as the tokenizer makes it, ASCII letters only (the Kelvin sign is no "k").
 */
function tagName(html: string, at: number): [string, number] {
  let i = at
  let upper = false
  for (; i < html.length; i++) {
    const c = html.charCodeAt(i)
    // White space, "/" or ">".
    if (c === 9 || c === 10 || c === 12 || c === 13 || c === 32 || c === 47 || c === 62) break
    if (c >= 65 && c <= 90) upper = true
  }
  const name = html.slice(at, i)
  return [upper ? name.replace(/[A-Z]+/g, (letters) => letters.toLowerCase()) : name, i]
}

/** The token starting at the "<" at `lt`, as the tokenizer reads it in its data state. */
function tokenAt(html: string, lt: number): Token {
  const n = html.length
  const c = html.charCodeAt(lt + 1)
  if (isAlpha(c) || (c === 47 && isAlpha(html.charCodeAt(lt + 2)))) {
    const end = c === 47
    const [name, after] = tagName(html, lt + (end ? 2 : 1))
    const close = tagEnd(html, after)
    return close < 0 ? { kind: 'other', name, end: n, unfinished: true } : { kind: end ? 'end' : 'start', name, end: close }
  }
  if (c === 33 && html.startsWith('--', lt + 2)) {
    // A comment; "<!-->" and "<!--->" end at once.
    if (html[lt + 4] === '>') return { kind: 'other', name: '', end: lt + 5 }
    if (html.startsWith('->', lt + 4)) return { kind: 'other', name: '', end: lt + 6 }
    COMMENT_END.lastIndex = lt + 4
    const m = COMMENT_END.exec(html)
    return { kind: 'other', name: '', end: m ? m.index + m[0].length : n }
  }
  if (c === 33 || c === 63 || c === 47) {
    // A doctype or a bogus comment, up to the first ">"; "</>" is nothing.
    const close = html.indexOf('>', lt + 2)
    return { kind: 'other', name: '', end: close < 0 ? n : close + 1 }
  }
  return { kind: 'text', name: '', end: lt + 1 }
}

const COMMENT_END = /--!?>/g

const rawEnds = new Map<string, RegExp>()
/** Where the text content of a raw text element that starts at `at` ends: at its end tag, or the text's end. */
function rawTextEnd(html: string, name: string, at: number): number {
  let end = rawEnds.get(name)
  if (!end) {
    end = new RegExp(`</${name}[\\t\\n\\f\\r />]`, 'gi')
    rawEnds.set(name, end)
  }
  end.lastIndex = at
  const m = end.exec(html)
  return m ? m.index : html.length
}

/** Just past the end tag at `at` (or the text's end). */
function pastEndTag(html: string, at: number): number {
  if (at >= html.length) return at
  return tokenAt(html, at).end
}

/**
 * Where an svg or math element that starts at `lt` (its start tag ending at
 * `at`) ends for this scan: past its own end tag, or at the first tag that
 * would take the parser out of it, or at the text's end.
 */
function foreignEnd(html: string, name: string, at: number): number {
  let depth = 1
  let i = at
  for (;;) {
    const lt = html.indexOf('<', i)
    if (lt < 0) return html.length
    if (html.startsWith('<![CDATA[', lt)) {
      const close = html.indexOf(']]>', lt + 9)
      if (close < 0) return html.length
      i = close + 3
      continue
    }
    const t = tokenAt(html, lt)
    if (t.unfinished) return html.length
    if (t.kind === 'start' && FOREIGN_BREAKOUT.has(t.name)) return lt
    if (t.kind === 'end' && (t.name === 'p' || t.name === 'br')) return lt
    if (t.name === name && (t.kind === 'start' || t.kind === 'end')) {
      depth += t.kind === 'start' ? 1 : -1
      if (depth === 0) return t.end
    }
    i = t.end
  }
}

/** Where a select that starts at `at` ends for this scan: past its end tag, at a tag that ends it, or the text's end. */
function selectEnd(html: string, at: number): number {
  let i = at
  for (;;) {
    const lt = html.indexOf('<', i)
    if (lt < 0) return html.length
    const t = tokenAt(html, lt)
    if (t.unfinished) return html.length
    if (t.kind === 'end' && t.name === 'select') return t.end
    if (t.kind === 'start' && SELECT_END.has(t.name)) return lt
    if (t.kind === 'start' && (t.name === 'script' || t.name === 'style')) {
      i = pastEndTag(html, rawTextEnd(html, t.name, t.end))
      continue
    }
    i = t.end
  }
}

interface Bounded {
  markup: string
  tags: number
}

/**
 * `html` with every formatting start tag dropped that would leave more than
 * MAX_OPEN_FORMATTING formatting elements open, and script, noscript, svg,
 * math and select elements taken out whole; `tags`, the number of tags it
 * keeps. Content without such tags comes back as it is. With `pastDepth`,
 * the start tags of elements flattenPastDepth would take out of the parsed
 * tree are dropped too wherever the model of the parser's stack knows the
 * tree, so the parser never builds them (see scanned).
 */
export function boundedMarkup(html: string, pastDepth = true): Bounded {
  if (!pastDepth) return scanned(html, 0) as Bounded
  const first = scanned(html, html.length + 1)
  // Where the scan lost track inside a part it dropped by depth, it drops by depth only before that part.
  if ('markup' in first) return first
  const second = scanned(html, first.until)
  return 'markup' in second ? second : (scanned(html, 0) as Bounded)
}

/** Whether the text from `from` to `to` holds more than white space. */
function holdsText(html: string, from: number, to: number): boolean {
  for (let i = from; i < to; i++) {
    const c = html.charCodeAt(i)
    if (c !== 9 && c !== 10 && c !== 12 && c !== 13 && c !== 32) return true
  }
  return false
}

/**
 * Whether the text of `html` from `from` to `to` ends where what follows
 * could make it a tag (a "<") or a character reference ("&" and letters,
 * digits or "#").
 */
function joinsOn(html: string, from: number, to: number): boolean {
  let i = to - 1
  if (i >= from && html.charCodeAt(i) === 60) return true
  for (; i >= from; i--) {
    const c = html.charCodeAt(i)
    if (c === 38) return true
    if (!((c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 35)) return false
  }
  return false
}

const sameNames = (a: string[], b: string[]) => a.length === b.length && a.every((name, i) => name === b[i])

/**
 * The scan of boundedMarkup, dropping by depth before `pastDepthUntil`;
 * `until`, where the part it dropped by depth began, when past it the scan
 * cannot be sure the tree comes out as without dropping.
 *
 * Past the depth, the stack is the elements the parser gets (`kept`, at
 * least MAX_DEPTH of them) under the ones whose start tags are dropped. A
 * tag whose effect stays among the dropped ones is dropped too, and a text,
 * a line break or a rule goes into the deepest kept element, where the
 * flattening would put it; a tag that closes kept elements is kept, where
 * it does the same to the stack without the dropped elements. Text lands
 * where it stands only in a cell or outside a table, so the kept stack
 * reaches past the depth by the parts of a table that stands right at it
 * (its body, row and cell). All that holds while the model knows the
 * parser's stack. Once the dropped part is closed, the stack is the one the
 * parser has without dropping, so a tag the model does not follow only ends
 * the dropping from there on; inside a dropped part, the scan gives up.
 */
function scanned(html: string, pastDepthUntil: number): Bounded | { until: number } {
  const parts: string[] = []
  let copied = 0
  // Tags taken out one after another leave one seam: each is a node the cleaner and the
  // flattening after the parse would walk, thousands where a deep nesting is cut. A tag dropped
  // for its depth (`quiet`) leaves none where the text before cannot join what follows into a
  // tag or a reference: the cleaner then takes the tree as the parser gave it.
  let seamed = false
  let joins = false
  const cut = (from: number, to: number, quiet = false) => {
    if (from !== copied || parts.length === 0) {
      parts.push(html.slice(copied, from))
      seamed = false
      joins = from === 0 || joinsOn(html, copied, from)
    }
    if (!seamed && (!quiet || joins)) {
      parts.push(SEAM)
      seamed = true
    }
    copied = to
  }
  const open = new OpenElements()
  const top = () => open.names[open.length - 1]
  let formatting = 0
  let tags = 0
  let at = 0
  // While true, the model is the parser's stack; `kept` of it reach the parser.
  let exact = pastDepthUntil > 0
  let kept = 0
  // Where the part dropped by depth that is open began.
  let region = 0
  /** Where text stands that the parser would move (out of a table), or its stack without the dropped part would. */
  const movesText = () => !open.takesText(open.length) || (kept < open.length && !open.takesText(kept))
  for (;;) {
    const lt = html.indexOf('<', at)
    if (exact && movesText() && holdsText(html, at, lt < 0 ? html.length : lt)) {
      if (kept < open.length) return { until: region }
      exact = false
    }
    if (lt < 0) break
    // The part from here on is read as without dropping by depth: the stack is the parser's there.
    if (exact && lt >= pastDepthUntil) exact = false
    const t = tokenAt(html, lt)
    at = t.end
    if (t.unfinished) break
    if (exact && (t.kind === 'text' ? movesText() : t.kind === 'other' && html.startsWith('<!', lt) && !html.startsWith('<!--', lt))) {
      // A "<" as text where text moves, or a doctype, which changes how the parser reads tables.
      if (kept < open.length) return { until: region }
      exact = false
    }
    if (t.kind === 'end') {
      const name = t.name
      if (top() === dropped(name)) {
        open.truncate(open.length - 1)
        cut(lt, t.end)
        continue
      }
      const effect = open.end(name, open.length)
      if (exact && (!effect || effect.reopens)) {
        if (kept < open.length) return { until: region }
        exact = false
      }
      const closesTop = FORMATTING.has(name) && top() === name && (effect ? effect.len === open.length - 1 : true)
      if (exact && effect) {
        if (kept < open.length) {
          if (effect.len >= kept && name !== 'br') {
            // Among the dropped elements alone.
            if (closesTop) formatting--
            open.truncate(effect.len)
            cut(lt, t.end, true)
            continue
          }
          const without = open.end(name, kept)
          if (!without || without.reopens || without.len !== Math.min(effect.len, kept)) return { until: region }
        }
        kept = Math.min(kept, effect.len)
      }
      tags++
      if (effect) {
        if (closesTop) formatting--
        open.truncate(effect.len)
      } else if (top() === name) {
        open.truncate(open.length - 1)
        if (FORMATTING.has(name)) formatting--
      }
    } else if (t.kind === 'start') {
      const name = t.name
      if (TAKEN_OUT_RAW.has(name)) {
        at = pastEndTag(html, rawTextEnd(html, name, t.end))
        cut(lt, at)
      } else if (TAKEN_OUT_FOREIGN.has(name)) {
        at = foreignEnd(html, name, t.end)
        cut(lt, at)
      } else if (name === 'select') {
        at = selectEnd(html, t.end)
        cut(lt, at)
      } else if (FORMATTING.has(name) && formatting >= MAX_OPEN_FORMATTING) {
        cut(lt, t.end)
      } else {
        const effect = name === 'plaintext' || RAW_TEXT.has(name) ? null : open.start(name, open.length)
        if (exact && (!effect || effect.reopens)) {
          if (kept < open.length) return { until: region }
          exact = false
        }
        if (exact && effect) {
          if (kept === open.length) region = lt
          const placed = placeDeep(name, effect)
          if (placed === null) return { until: region }
          if (FORMATTING.has(name)) formatting++
          if (placed) cut(lt, t.end, true)
          else tags++
          continue
        }
        if (name === 'plaintext') {
          tags++
          break
        }
        if (open.length > 0 && top().charCodeAt(0) === 0 && !VOID.has(name) && !RAW_TEXT.has(name)) {
          // Inside an element dropped, whatever opens is dropped too.
          cut(lt, t.end)
          open.push(dropped(name), true)
          continue
        }
        // What the parser closes before it opens this element, as far as the model knows; else
        // a like element right on top.
        const len = effect ? effect.len : CLOSED_BY_LIKE.has(name) && top() === name ? open.length - 1 : open.length
        const opens = effect ? effect.push : VOID.has(name) ? [] : [name]
        if (opens.length > 0 && !RAW_TEXT.has(name) && len + opens.length > MAX_OPEN_ELEMENTS) {
          cut(lt, t.end)
          open.push(dropped(name), true)
        } else {
          open.truncate(len)
          for (const opened of opens) open.push(opened)
          tags++
          if (FORMATTING.has(name)) formatting++
          if (RAW_TEXT.has(name)) at = rawTextEnd(html, name, t.end)
        }
      }
    }
  }
  if (copied === 0) return { markup: html, tags }
  parts.push(html.slice(copied))
  return { markup: parts.join(''), tags }

  /**
   * Does `effect`, the start tag of `name`'s on the whole stack, and tells
   * whether the tag is dropped for its depth; null where the parser's tree
   * would not come out as without dropping it.
   */
  function placeDeep(name: string, effect: Effect): boolean | null {
    const keptBefore = kept
    if (kept < open.length && effect.len >= kept) {
      // Among the dropped elements alone: what it opens is dropped, and a line break or a rule
      // goes into the deepest kept element, closing nothing there.
      if (name === 'br' || name === 'hr') {
        const without = open.start(name, kept)
        if (!without || without.len !== kept || without.push.length > 0) return null
        open.truncate(effect.len)
        return false
      }
      open.truncate(effect.len)
      for (const opened of effect.push) open.push(opened)
      return true
    }
    if (kept < open.length) {
      // It closes kept elements, and must close the same ones on the kept stack alone.
      const without = open.start(name, kept)
      if (!without || without.reopens || without.len !== effect.len || !sameNames(without.push, effect.push)) return null
    }
    open.truncate(effect.len)
    kept = effect.len
    // What it opens is kept within the depth, or as the parts of a table standing at it; past
    // that, dropped, all of it alike and without closing a kept element.
    let keptAny = false
    let droppedAny = false
    for (const opened of effect.push) {
      const keep = !droppedAny && (open.length < MAX_DEPTH || (!open.takesText(open.length) && open.length < MAX_DEPTH + 3))
      open.push(opened)
      if (keep) {
        kept++
        keptAny = true
      } else droppedAny = true
    }
    if (droppedAny && (keptAny || effect.len < keptBefore)) return null
    return droppedAny
  }
}

/**
 * Takes each formatting element past the first `budget` elements of the
 * tree under `body` out, keeping its content in its place.
 */
export function flattenFormattingPast(body: HTMLElement, budget: number): void {
  let seen = 0
  let node: Node | null = body.firstChild
  while (node) {
    let next: Node | null
    if (node.nodeType === 1 && ++seen > budget && FORMATTING_TAGS.has((node as Element).tagName)) {
      // Its children take its place, and the walk goes on with the first of them.
      const parent = node.parentNode as Node
      next = node.firstChild
      while (node.firstChild) parent.insertBefore(node.firstChild, node)
      const after: Node | null = node.nextSibling
      parent.removeChild(node)
      if (next) {
        node = next
        continue
      }
      node = after
      if (node) continue
      node = parent
    } else if (node.firstChild) {
      node = node.firstChild
      continue
    }
    // On to the next node after this one and its content.
    while (node && node !== body && !node.nextSibling) node = node.parentNode
    node = node && node !== body ? node.nextSibling : null
  }
}

/**
 * Puts the content of every element deeper than `maxDepth` below `body` in
 * the element's place, and the element out (a line break or a rule, which
 * holds nothing, stays); true when anything was taken out.
 */
export function flattenPastDepth(body: HTMLElement, maxDepth = MAX_DEPTH): boolean {
  let changed = false
  let node: Node | null = body.firstChild
  let depth = 1
  while (node) {
    if (depth === maxDepth && node.nodeType === 1) {
      // What lies below is put in as the run of its texts and leaves, in their order: each piece
      // moved once, where taking the elements out one level at a time moved the rest of the
      // nesting with each.
      if (holdsDeeper(node)) {
        changed = true
        ;(node as Element).replaceChildren(...pieces(node))
      }
    } else if (node.firstChild) {
      node = node.firstChild
      depth++
      continue
    }
    while (node && node !== body && !node.nextSibling) {
      node = node.parentNode
      depth--
    }
    node = node && node !== body ? node.nextSibling : null
  }
  return changed
}

const isLeaf = (node: Node) => node.nodeType !== 1 || (LEAVES.has((node as Element).tagName) && !node.firstChild)

/** Whether an element child of `element` is more than a leaf. */
function holdsDeeper(element: Node): boolean {
  for (let child = element.firstChild; child; child = child.nextSibling) if (!isLeaf(child)) return true
  return false
}

/** The texts and leaves under `root`, in their order. */
function pieces(root: Node): Node[] {
  const out: Node[] = []
  let node: Node | null = root.firstChild
  while (node) {
    if (isLeaf(node)) out.push(node)
    else if (node.firstChild) {
      node = node.firstChild
      continue
    }
    while (node && node !== root && !node.nextSibling) node = node.parentNode
    node = node && node !== root ? node.nextSibling : null
  }
  return out
}
