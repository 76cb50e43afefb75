// A cleaned tree read into the editor's schema in one walk, for the markup
// the editor itself writes: blocks of text at the top or inside lists and
// quotes, marks, line breaks and rules, no styles.
//
// ProseMirror's own reader is general: for every element it tries the
// schema's tag rules one by one with a selector match, reads its styles and
// looks for a place among the open nodes, wrapping or closing them as
// needed. For this markup each of those steps has one outcome, so the walk
// here takes it directly, with the very rules (and their getAttrs) the
// schema gives, the same white space handling and the same filling of a
// node's end. Anything that would need more (a style, a block inside text,
// text between blocks, a wrapping, a rule with options) gives up, and the
// caller reads the tree with ProseMirror's reader: the result is always the
// document that reader gives.
//
// What keeps that so while prosemirror-model moves within its range is the
// differential test in content.test.ts ("the one-walk reading of a cleaned
// tree"), which reads every case with both readers and wants the same
// document: it stays in the suite, and markup this walk newly takes gets a
// case there.
import {
  DOMParser as SchemaParser,
  Fragment,
  Mark,
  NodeType,
  type Attrs,
  type MarkType,
  type ContentMatch,
  type Node as PmNode,
  type Schema,
  type TagParseRule,
} from '@tiptap/pm/model'

// The tags ProseMirror's reader treats as blocks when no rule takes them.
const BLOCK_TAGS = new Set([
  'address', 'article', 'aside', 'blockquote', 'body', 'canvas', 'dd', 'div', 'dl', 'fieldset', 'figcaption',
  'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr', 'li', 'noscript', 'ol',
  'output', 'p', 'pre', 'section', 'table', 'tfoot', 'ul',
])
// …and those it drops with their content when no rule takes them.
const IGNORED_TAGS = new Set(['head', 'noscript', 'object', 'script', 'style', 'title'])

// ProseMirror's white space (no non-breaking space).
const SPACE_RUN = /[ \t\r\n\f]+/g
const NOT_SPACE = /[^ \t\r\n\f]/
const STARTS_WITH_SPACE = /^[ \t\r\n\f]/
const ENDS_WITH_SPACE = /[ \t\r\n\f]$/
const TRAILING_SPACE = /[ \t\r\n\f]+$/

const lowerNames = new Map<string, string>()
function lowerName(nodeName: string): string {
  let name = lowerNames.get(nodeName)
  if (name === undefined) lowerNames.set(nodeName, (name = nodeName.toLowerCase()))
  return name
}

/**
 * The attributes a node or mark is made with, or null where they come to the
 * type's defaults: the node then shares the type's default attributes (a
 * mark is the type's one plain mark), as one made without any does. Values,
 * not objects, make a node: its document is the same either way, and its
 * view and HTML are made from fewer objects.
 */
function ownAttrs(defaults: Attrs | null, attrs: Attrs | null | undefined): Attrs | null {
  if (!attrs) return null
  if (!defaults) return attrs
  for (const name in defaults) if (attrs[name] !== undefined && attrs[name] !== defaults[name]) return attrs
  return null
}

/**
 * What the walk reads of a node: one of a parsed tree, or of the tree
 * ./markup reads from the editor's own text, whose elements give a parsed
 * element like them (standIn) for the schema's rules to read.
 */
export interface ReadNode {
  readonly nodeType: number
  readonly nodeName: string
  readonly nodeValue: string | null
  readonly firstChild: ReadNode | null
  readonly nextSibling: ReadNode | null
  readonly previousSibling: ReadNode | null
}

interface ReadElement extends ReadNode {
  hasAttribute(name: string): boolean
  standIn?(): HTMLElement
  /** How many of this leaf stand side by side in its place; one where not given. */
  readonly runLength?: number
}

/** The longest text of which one node is made for all its places. */
const SHARED_TEXT_LENGTH = 16

/** Thrown where the walk gives the tree over to ProseMirror's reader. */
const GIVE_UP = Symbol('give up')

interface OpenNode {
  type: NodeType
  attrs: Attrs | null
  match: ContentMatch
  content: PmNode[]
}

/** A text node, whose text can be given anew (not in the model's typings). */
type TextNode = PmNode & { withText(text: string): PmNode }

type Rules = Map<string, readonly TagParseRule[]>

const rulesOf = new WeakMap<Schema, Rules | null>()

/**
 * The schema's tag rules by tag name, in the reader's order; null when a rule
 * could take an element by more than its tag name (a selector, a namespace, a
 * context), which the walk does not look at.
 */
function tagRules(schema: Schema): Rules | null {
  let rules = rulesOf.get(schema)
  if (rules !== undefined) return rules
  rules = new Map<string, TagParseRule[]>()
  for (const rule of SchemaParser.fromSchema(schema).rules) {
    if (!('tag' in rule) || rule.tag === undefined) continue
    const tag = rule as TagParseRule
    if (!/^[a-z][a-z0-9]*$/.test(tag.tag) || tag.namespace != null || tag.context != null) {
      rules = null
      break
    }
    const list = rules.get(tag.tag) as TagParseRule[] | undefined
    if (list) list.push(tag)
    else rules.set(tag.tag, [tag])
  }
  rulesOf.set(schema, rules)
  return rules
}

class TreeReader {
  private readonly text: NodeType
  private readonly open: OpenNode[] = []
  private readonly defaults = new Map<NodeType | MarkType, Attrs | null>()
  private readonly readOfStandIn = new Map<HTMLElement, Map<TagParseRule, Attrs | false | null>>()
  // Nodes never change: one leaf of a type's defaults stands in every place it is read, and one copy of it with the marks it was last read in.
  private readonly leaves = new Map<NodeType, PmNode>()
  private lastLeaf: PmNode | null = null
  private readonly texts = new Map<string, PmNode>()
  // …and so does one block of a type's defaults holding nothing (an empty paragraph, of which a note may hold thousands).
  private readonly emptyBlocks = new Map<NodeType, PmNode>()
  // The attributes last worked out by ownOf, by what they were worked out from: the blocks of a long note are mostly alike.
  private lastDefaults: Attrs | null = null
  private lastAttrs: Attrs | null | undefined = null
  private lastOwn: Attrs | null = null
  private lastMarked: PmNode | null = null
  // The marks the last text went in with, and what its block kept of them.
  private lastMarks: readonly Mark[] | null = null
  private lastBlock: NodeType | null = null
  private lastKept: readonly Mark[] = Mark.none

  constructor(
    private readonly schema: Schema,
    private readonly rules: Rules,
  ) {
    this.text = schema.nodes.text
  }

  read(body: ReadNode): PmNode {
    const top = this.schema.topNodeType
    this.open.push({ type: top, attrs: null, match: top.contentMatch, content: [] })
    this.children(body, Mark.none)
    return this.close()
  }

  /** What a rule reads from a stand-in, read once: every element it stands for is alike. */
  private standInAttrs(rule: TagParseRule, standIn: HTMLElement): Attrs | false | null {
    let read = this.readOfStandIn.get(standIn)
    if (!read) this.readOfStandIn.set(standIn, (read = new Map()))
    let attrs = read.get(rule)
    if (attrs === undefined) read.set(rule, (attrs = (rule.getAttrs as NonNullable<TagParseRule['getAttrs']>)(standIn)))
    return attrs
  }

  /** ownAttrs of the type's defaults and `attrs`; a rule's attributes read from a stand-in are one object for every element it stands for. */
  private ownOf(type: NodeType | MarkType, attrs: Attrs | null | undefined): Attrs | null {
    if (!attrs) return null
    const defaults = this.defaultsOf(type)
    if (defaults !== this.lastDefaults || attrs !== this.lastAttrs) {
      this.lastDefaults = defaults
      this.lastAttrs = attrs
      this.lastOwn = ownAttrs(defaults, attrs)
    }
    return this.lastOwn
  }

  /** The type's default attributes; null where one has no default. */
  private defaultsOf(type: NodeType | MarkType): Attrs | null {
    let attrs = this.defaults.get(type)
    if (attrs === undefined) {
      if (type instanceof NodeType) attrs = type.hasRequiredAttrs() ? null : type.create().attrs
      else
        try {
          attrs = type.create().attrs
        } catch {
          attrs = null
        }
      this.defaults.set(type, attrs)
    }
    return attrs
  }

  private get top(): OpenNode {
    return this.open[this.open.length - 1]
  }

  private children(parent: ReadNode, marks: readonly Mark[]): void {
    for (let child = parent.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) this.textNode(child, marks)
      else if (child.nodeType === 1) this.element(child as ReadElement, marks)
    }
  }

  private textNode(dom: ReadNode, marks: readonly Mark[]): void {
    let value = dom.nodeValue ?? ''
    const top = this.top
    if (!top.type.inlineContent) {
      // Between blocks only white space goes without a trace.
      if (NOT_SPACE.test(value)) throw GIVE_UP
      return
    }
    value = value.replace(SPACE_RUN, ' ')
    if (STARTS_WITH_SPACE.test(value)) {
      const before = top.content[top.content.length - 1]
      const domBefore = dom.previousSibling
      if (!before || (domBefore && domBefore.nodeName === 'BR') || (before.isText && ENDS_WITH_SPACE.test(before.text ?? '')))
        value = value.slice(1)
    }
    if (value) this.insert(this.textOf(value), marks)
  }

  /**
   * A text node of `value`. A short text may come back thousands of times (a
   * line of one letter between line breaks), and one node serves them all,
   * as nodes never change: fewer objects to make and keep, and two blocks
   * alike are found alike by the node itself instead of text by text.
   */
  private textOf(value: string): PmNode {
    if (value.length > SHARED_TEXT_LENGTH) return this.schema.text(value)
    let node = this.texts.get(value)
    if (!node) this.texts.set(value, (node = this.schema.text(value)))
    return node
  }

  private element(dom: ReadElement, marks: readonly Mark[]): void {
    // Styles give marks and white space of their own.
    if (dom.hasAttribute('style')) throw GIVE_UP
    const name = lowerName(dom.nodeName)
    if (name === 'pre') throw GIVE_UP
    // ProseMirror's reader moves a list placed right inside a list into the item before it.
    if (name === 'ul' || name === 'ol')
      for (let child = dom.firstChild; child; child = child.nextSibling)
        if (child.nodeName === 'UL' || child.nodeName === 'OL') throw GIVE_UP

    let rule: TagParseRule | undefined
    let attrs: Attrs | undefined
    for (const candidate of this.rules.get(name) ?? []) {
      if (candidate.getAttrs) {
        const result = dom.standIn ? this.standInAttrs(candidate, dom.standIn()) : candidate.getAttrs(dom as unknown as HTMLElement)
        if (result === false) continue
        attrs = result || undefined
      } else attrs = candidate.attrs
      rule = candidate
      break
    }

    const inline = this.top.type.inlineContent
    // An element that stands for a run of like ones (./markup reads runs of breaks and rules so) is read that many times over; only leaves come in runs.
    const times = dom.runLength ?? 1
    if (!rule) {
      // An element no rule takes: its content stands in its place, inside text only.
      if (BLOCK_TAGS.has(name) || IGNORED_TAGS.has(name) || name === 'br' || !inline || times !== 1) throw GIVE_UP
      this.children(dom, marks)
      return
    }
    if (rule.ignore) {
      if (!inline) throw GIVE_UP
      return
    }
    if (rule.skip || rule.closeParent || rule.consuming === false || rule.getContent || rule.contentElement || rule.preserveWhitespace != null)
      throw GIVE_UP
    if (rule.mark) {
      if (!inline || times !== 1) throw GIVE_UP
      const type = this.schema.marks[rule.mark]
      this.children(dom, marks.concat(type.create(this.ownOf(type, attrs))))
      return
    }
    if (!rule.node) throw GIVE_UP
    const type = this.schema.nodes[rule.node]
    if (type.isLeaf) {
      this.insert(this.leaf(type, attrs), marks, times)
      return
    }
    // A block right inside this one, without wrapping or closing anything; marks do not reach past it.
    if (inline || marks.length > 0 || type.whitespace === 'pre' || times !== 1) throw GIVE_UP
    const top = this.top
    const match = top.match.matchType(type)
    if (!match) throw GIVE_UP
    top.match = match
    const own = this.ownOf(type, attrs)
    // An empty block that may stay empty closes as it opens: nothing to hold open for it.
    if (!dom.firstChild && own === null && type.contentMatch.validEnd) {
      top.content.push(this.emptyBlock(type))
      return
    }
    this.open.push({ type, attrs: own, match: type.contentMatch, content: [] })
    this.children(dom, Mark.none)
    top.content.push(this.close())
  }

  /** The one block of `type` with its defaults and no content. */
  private emptyBlock(type: NodeType): PmNode {
    let empty = this.emptyBlocks.get(type)
    if (!empty) this.emptyBlocks.set(type, (empty = type.create(null, Fragment.empty, Mark.none)))
    return empty
  }

  /** A leaf of `type` read with `attrs`. */
  private leaf(type: NodeType, attrs: Attrs | undefined): PmNode {
    const own = this.ownOf(type, attrs)
    if (own) return type.create(own)
    let node = this.leaves.get(type)
    if (!node) this.leaves.set(type, (node = type.create(null)))
    return node
  }

  /** An inline node or a leaf block (made without marks), `times` over, where the open node takes it as it is. */
  private insert(node: PmNode, marks: readonly Mark[], times = 1): void {
    const top = this.top
    let match = top.match
    for (let i = 0; i < times; i++) {
      const next = match.matchType(node.type)
      if (!next) throw GIVE_UP
      // Content such as "inline*" takes any number from here on.
      if (next === match) break
      match = next
    }
    top.match = match
    // The texts of one element go in with the same marks: what the block keeps of them is worked out once.
    if (marks !== this.lastMarks || top.type !== this.lastBlock) {
      let kept = Mark.none
      for (const mark of marks) if (top.type.allowsMarkType(mark.type)) kept = mark.addToSet(kept)
      this.lastMarks = marks
      this.lastBlock = top.type
      this.lastKept = kept
      this.lastLeaf = null
    }
    let marked: PmNode
    if (node.isText) marked = node.mark(this.lastKept)
    else {
      if (node !== this.lastLeaf) {
        this.lastLeaf = node
        this.lastMarked = node.mark(this.lastKept)
      }
      marked = this.lastMarked as PmNode
    }
    for (let i = 0; i < times; i++) top.content.push(marked)
  }

  /** The open node finished as ProseMirror's reader finishes it: trailing white space off, its end filled. */
  private close(): PmNode {
    const node = this.open.pop() as OpenNode
    const content = node.content
    const last = content[content.length - 1]
    const trailing = last?.isText ? TRAILING_SPACE.exec(last.text ?? '') : null
    if (last && trailing) {
      const text = last.text as string
      if (text.length === trailing[0].length) content.pop()
      else content[content.length - 1] = (last as TextNode).withText(text.slice(0, text.length - trailing[0].length))
    }
    // Most nodes end complete; finding that out through fillBefore cost more than the rest of closing.
    const fill = node.match.validEnd ? Fragment.empty : node.match.fillBefore(Fragment.empty, true)
    if (!fill) throw GIVE_UP
    if (content.length === 0 && fill.size === 0 && node.attrs === null) return this.emptyBlock(node.type)
    return node.type.create(node.attrs, Fragment.from(content).append(fill), Mark.none)
  }
}

/**
 * The document of `schema` ProseMirror's reader gives for the cleaned tree
 * under `body`, read in one walk; null for a tree the walk leaves to that
 * reader. The tree is not changed either way.
 */
export function readCleanedTree(schema: Schema, body: ReadNode): PmNode | null {
  const rules = tagRules(schema)
  if (!rules) return null
  try {
    return new TreeReader(schema, rules).read(body)
  } catch (e) {
    if (e === GIVE_UP) return null
    throw e
  }
}
