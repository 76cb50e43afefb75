// The HTML parser's stack of open elements, as far as the text before the
// parse tells it.
//
// The scan before the parse (./bounds) decides which tags to take out by
// how deep their elements would stand. For the tags whose place in the tree
// the text alone settles, this model opens and closes elements where the
// parser does: a block start tag closes the paragraph open around it, an
// item closes the item before it, an end tag closes what lies inside its
// element unless a scope boundary (a cell, a table) stands between, a row
// or cell outside one opens the table's body and row. Those are the editor's
// blocks and marks, the blocks, phrasing elements and tables of older
// markup. For any other tag and for text the parser would move out of a
// table the model answers null, and where the parser closes formatting that
// it opens again at the next text it says so (`reopens`): from then on the
// caller knows only roughly what the parser holds open.
//
// The model follows a parse without a doctype (the cleaner's), in which a
// table does not close an open paragraph.

/** What a token does to the stack: it is cut to `len` elements, then `push` is opened on it. */
export interface Effect {
  len: number
  push: string[]
  /** It closes formatting, which the parser keeps aside and opens again. */
  reopens?: boolean
}

// Categories of elements, by their bit in an element's flags.
const SPECIAL = 0
const STOPS_ITEM = 1
const SCOPE = 2
const LIST_SCOPE = 3
const BUTTON_SCOPE = 4
const TABLE_SCOPE = 5
const TABLE_PART = 6
const HEADING = 7
const FORMATTING = 8
const CATEGORIES = 9

const words = (text: string) => new Set(text.split(' '))

/** Blocks whose start tag closes an open paragraph and whose end tag closes what lies inside them. */
const BLOCKS = words(
  'address article aside blockquote center details dir div dl fieldset figcaption figure footer header hgroup listing main nav ol pre section summary ul',
)
const HEADINGS = words('h1 h2 h3 h4 h5 h6')
/** The parser's formatting elements without the two it treats apart (a, nobr). */
const MARKS = words('b big code em font i s small strike strong tt u')
/** Elements the parser opens as they come and closes only by their end tag or what closes around them. */
const PHRASING = words('span mark sub sup abbr cite q kbd samp var dfn ins del')
/** Elements without content the parser puts in place without closing anything. */
const PLAIN_VOID = words('br img wbr')
const SECTIONS = words('tbody thead tfoot')
const CELLS = words('td th')
/** Start tags the parser drops where no table is open. */
const TABLE_TAGS = words('caption col colgroup frame head tbody td tfoot th thead tr')
/** End tags a table, its body or a row lets pass. */
const PASSED_IN_TABLE = words('body caption col colgroup html tbody td tfoot th thead tr')
/** End tags with rules of their own the model does not follow. */
const UNFOLLOWED_ENDS = words('body html form template dd dt applet marquee object menu search dialog sarcasm')
/** The formatting elements a like start tag closes: the model follows them only where none is open. */
const SINGLE_MARKS = words('a nobr')

const SPECIAL_NAMES = words(
  'address applet area article aside base basefont bgsound blockquote body br button caption center col colgroup dd details dialog dir div dl dt embed fieldset figcaption figure footer form frame frameset h1 h2 h3 h4 h5 h6 head header hgroup hr html iframe img input keygen li link listing main marquee menu meta nav noembed noframes noscript object ol p param plaintext pre script search section select source style summary table tbody td template textarea tfoot th thead title tr track ul wbr xmp',
)
const SCOPE_NAMES = words('applet caption html table td th marquee object template')

const flagCache = new Map<string, number>()
function flagsOf(name: string): number {
  let flags = flagCache.get(name)
  if (flags !== undefined) return flags
  flags = 0
  const set = (category: number) => (flags = (flags as number) | (1 << category))
  if (SPECIAL_NAMES.has(name)) {
    set(SPECIAL)
    if (name !== 'address' && name !== 'div' && name !== 'p') set(STOPS_ITEM)
  }
  if (SCOPE_NAMES.has(name)) [SCOPE, LIST_SCOPE, BUTTON_SCOPE].forEach(set)
  if (name === 'ol' || name === 'ul') set(LIST_SCOPE)
  if (name === 'button') set(BUTTON_SCOPE)
  if (name === 'html' || name === 'table' || name === 'template') set(TABLE_SCOPE)
  if (name === 'table' || SECTIONS.has(name) || name === 'tr' || CELLS.has(name)) set(TABLE_PART)
  if (HEADINGS.has(name)) set(HEADING)
  if (MARKS.has(name) || name === 'a' || name === 'nobr') set(FORMATTING)
  flagCache.set(name, flags)
  return flags
}

type Mode = 'body' | 'table' | 'section' | 'row' | 'cell'

/** The last of ascending `positions` below `limit`, or -1. */
function lastBelow(positions: number[], limit: number): number {
  let hi = positions.length - 1
  if (hi < 0 || positions[hi] < limit) return hi < 0 ? -1 : positions[hi]
  let lo = 0
  // The last index whose position is below the limit lies in [lo - 1, hi).
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (positions[mid] < limit) lo = mid + 1
    else hi = mid
  }
  return lo > 0 ? positions[lo - 1] : -1
}

/**
 * The stack, bottom (the body's first child) first. Every question takes a
 * `limit`: the stack as it stood with only its first `limit` elements, which
 * is what the parser holds when the tags of the rest never reach it.
 */
export class OpenElements {
  readonly names: string[] = []
  /** For each name, where it stands and the lists of its categories, which each of its places joins. */
  private readonly byName = new Map<string, { positions: number[]; lists: number[][] }>()
  private readonly byCategory = Array.from({ length: CATEGORIES }, () => [] as number[])

  get length(): number {
    return this.names.length
  }

  private kind(name: string) {
    let kind = this.byName.get(name)
    if (!kind) {
      const flags = flagsOf(name)
      kind = { positions: [], lists: this.byCategory.filter((_, i) => flags & (1 << i)) }
      this.byName.set(name, kind)
    }
    return kind
  }

  /**
   * Opens `name`; an element `inert` (one the parser never gets, which
   * stands here only for its end tag) is in no category and never asked for.
   */
  push(name: string, inert = false): void {
    const at = this.names.length
    this.names.push(name)
    if (inert) return
    const { positions, lists } = this.kind(name)
    positions.push(at)
    for (let i = 0; i < lists.length; i++) lists[i].push(at)
  }

  truncate(len: number): void {
    while (this.names.length > len) {
      const at = this.names.length - 1
      const kind = this.byName.get(this.names.pop() as string)
      if (!kind || kind.positions[kind.positions.length - 1] !== at) continue
      kind.positions.pop()
      for (let i = 0; i < kind.lists.length; i++) kind.lists[i].pop()
    }
  }

  private lastOf(name: string, limit: number): number {
    const kind = this.byName.get(name)
    return kind ? lastBelow(kind.positions, limit) : -1
  }

  private lastIn(category: number, limit: number): number {
    return lastBelow(this.byCategory[category], limit)
  }

  /**
   * Where the parser closes to for `name` when it stands in the scope whose
   * boundaries are `scope` (the parser meets the element before a boundary,
   * which it may be itself); -1 when it does not.
   */
  private inScope(name: string, scope: number, limit: number): number {
    const at = this.lastOf(name, limit)
    return at >= 0 && at >= this.lastIn(scope, limit) ? at : -1
  }

  /** Whether closing to `len` closes formatting, which the parser would then open again. */
  private closesMarks(len: number, limit: number): boolean {
    return this.lastIn(FORMATTING, limit) >= len
  }

  mode(limit: number): Mode {
    const at = this.lastIn(TABLE_PART, limit)
    if (at < 0) return 'body'
    const name = this.names[at]
    if (CELLS.has(name)) return 'cell'
    if (name === 'tr') return 'row'
    if (name === 'table') return 'table'
    return 'section'
  }

  /** The token's effect: closing to `len` (an element in scope, or the stack as it is) and opening `push`. */
  private closing(len: number, limit: number, push: string[] = []): Effect {
    return len < limit && this.closesMarks(len, limit) ? { len, push, reopens: true } : { len, push }
  }

  /** Where the stack stands once an open paragraph is closed. */
  private closeParagraph(limit: number): number {
    const p = this.inScope('p', BUTTON_SCOPE, limit)
    return p < 0 ? limit : p
  }

  /** Closes to `at`, an element in scope, or nothing where it is -1. */
  private closeTo(at: number, limit: number): Effect {
    return this.closing(at < 0 ? limit : at, limit)
  }

  /** What a start tag does; null where the model does not know. */
  start(name: string, limit: number): Effect | null {
    const mode = this.mode(limit)
    if (mode === 'table' || mode === 'section' || mode === 'row') return this.startInTable(name, mode, limit)
    if (TABLE_TAGS.has(name)) return mode === 'body' ? { len: limit, push: [] } : null
    if (BLOCKS.has(name) || name === 'p') return this.closing(this.closeParagraph(limit), limit, [name])
    if (HEADINGS.has(name)) {
      let len = this.closeParagraph(limit)
      if (len > 0 && HEADINGS.has(this.names[len - 1])) len--
      return this.closing(len, limit, [name])
    }
    if (name === 'li') {
      // The item before closes unless an element other than a paragraph, a div or an address stands above it.
      const item = this.lastOf('li', limit)
      const len = item >= 0 && item === this.lastIn(STOPS_ITEM, limit) ? item : limit
      return this.closing(this.closeParagraph(len), limit, ['li'])
    }
    if (name === 'hr') return this.closing(this.closeParagraph(limit), limit)
    if (PLAIN_VOID.has(name)) return { len: limit, push: [] }
    if (SINGLE_MARKS.has(name)) return this.lastOf(name, limit) < 0 ? { len: limit, push: [name] } : null
    if (name === 'table' || MARKS.has(name) || PHRASING.has(name)) return { len: limit, push: [name] }
    return null
  }

  private startInTable(name: string, mode: Mode, limit: number): Effect | null {
    const table = this.lastOf('table', limit)
    // Nothing but parts of the table stands open above it here.
    if (this.lastIn(TABLE_PART, limit) !== limit - 1) return null
    if (name === 'table') {
      // A table started right inside one closes it and starts again where it stood.
      return this.start('table', table)
    }
    if (mode === 'table') {
      if (SECTIONS.has(name)) return { len: limit, push: [name] }
      if (name === 'tr') return { len: limit, push: ['tbody', 'tr'] }
      if (CELLS.has(name)) return { len: limit, push: ['tbody', 'tr', name] }
    } else if (mode === 'section') {
      if (name === 'tr') return { len: limit, push: ['tr'] }
      if (CELLS.has(name)) return { len: limit, push: ['tr', name] }
    } else {
      if (CELLS.has(name)) return { len: limit, push: [name] }
      if (name === 'tr') return { len: limit - 1, push: ['tr'] }
    }
    return null
  }

  /** What an end tag does; null where the model does not know. */
  end(name: string, limit: number): Effect | null {
    const mode = this.mode(limit)
    const ignored = { len: limit, push: [] }
    if (mode === 'table' || mode === 'section' || mode === 'row') {
      if (this.lastIn(TABLE_PART, limit) !== limit - 1) return null
      if (name === 'table') return { len: this.lastOf('table', limit), push: [] }
      if (mode === 'row' && name === 'tr') return { len: limit - 1, push: [] }
      if (mode !== 'table' && SECTIONS.has(name)) {
        const at = this.inScope(name, TABLE_SCOPE, limit)
        return at < 0 ? ignored : { len: at, push: [] }
      }
      return PASSED_IN_TABLE.has(name) ? ignored : null
    }
    if (mode === 'cell') {
      if (CELLS.has(name)) {
        // Closing a cell closes the formatting opened in it for good.
        const at = this.inScope(name, TABLE_SCOPE, limit)
        return at < 0 ? ignored : { len: at, push: [] }
      }
      if (name === 'table' || name === 'tr' || SECTIONS.has(name)) return null
      if (PASSED_IN_TABLE.has(name)) return ignored
    }
    if (name === 'br') return ignored
    if (name === 'p') {
      // With none open, the parser opens and closes an empty one.
      return this.closeTo(this.inScope('p', BUTTON_SCOPE, limit), limit)
    }
    if (name === 'li') return this.closeTo(this.inScope('li', LIST_SCOPE, limit), limit)
    if (BLOCKS.has(name)) return this.closeTo(this.inScope(name, SCOPE, limit), limit)
    if (HEADINGS.has(name)) {
      const at = this.lastIn(HEADING, limit)
      return this.closeTo(at >= 0 && at >= this.lastIn(SCOPE, limit) ? at : -1, limit)
    }
    if (MARKS.has(name) || SINGLE_MARKS.has(name)) {
      if (limit > 0 && this.names[limit - 1] === name) return { len: limit - 1, push: [] }
      return this.lastOf(name, limit) < 0 ? ignored : null
    }
    if (UNFOLLOWED_ENDS.has(name)) return null
    // Any other end tag closes its element unless a special element stands in between.
    const at = this.lastOf(name, limit)
    return this.closeTo(at >= 0 && at >= this.lastIn(SPECIAL, limit) ? at : -1, limit)
  }

  /** Whether text other than white space stays where it stands: not right inside a table, its body or a row. */
  takesText(limit: number): boolean {
    const mode = this.mode(limit)
    return mode === 'body' || mode === 'cell'
  }
}
