// Long documents keep their blocks in groups the stored HTML never shows.
//
// The engine's work after a keystroke grows with the number of children of
// the editable element: it checks every skipped block for visibility, lays
// out the element's whole child list and walks it to paint. A 200 KB note
// has about 1,900 blocks; held in groups of a few dozen, which are skipped as
// wholes away from the view, a key costs what it costs in a short note.
//
// The groups are the editor's own business:
// - the document's HTML is that of its blocks (forEachBlock), so a grouped
//   and an ungrouped document write the very same text;
// - the blocks that hold the selection, and their neighbours, always lie
//   inside one group and away from its edges, so every command (joining,
//   lifting, wrapping in a list) meets the blocks as siblings, as it would
//   without groups;
// - a group's size is counted in blocks, a block of text holding a long run
//   of line breaks counting as many (one for each two of its lines), so the
//   groups drawn first on opening hold some hundred lines, not thousands;
// - a group starts only at a block without a top margin, or at a rule right
//   after a rule, whose top margin the style sheet takes off there (the rule
//   before keeps the same space below it), or at a heading right after one of
//   its level, whose top margin the style sheet makes what the space below
//   the one before leaves of the space between them, so the spacing between
//   blocks is the same where a group ends, and a long run of rules or of
//   headings (a heading cut at its breaks, ./content) is kept in groups like
//   any text;
// - regrouping is kept out of the undo history and out of change reports,
//   and waits while the pointer is down or a composition is open, so a drag
//   or an input method never sees its blocks drawn anew under it (the
//   blocks moved to another group are drawn anew; those that stay are not);
// - a group is isolating, so lifting, splitting and joining stop at its edge
//   as they stop at the document's, and the few commands that judge by
//   depth alone (a list toggled over blocks at the top, a join upwards) are
//   given the top of a group as the top (groupAwareCommands).
import { commands as core, Extension, findParentNode, getNodeType, Node, type RawCommands } from '@tiptap/core'
import { Fragment, NodeRange, type Node as PmNode, type NodeType, type Schema } from '@tiptap/pm/model'
import { NodeSelection, Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state'
import { canJoin, joinPoint } from '@tiptap/pm/transform'
import type { NodeView } from '@tiptap/pm/view'
import { groupDrawing, groupDrawingPlugin, groupView, type GroupDrawing } from './drawing'

export const GROUP_NODE = 'blockGroup'
/**
 * A document of this many blocks is grouped. It stays grouped while it is
 * open, also when it gets short: going back to plain blocks lifts every
 * group, and the history, mapping what it keeps over those lifts, dropped
 * the undo of a change that reached a group's edge (a deletion to the
 * document's end). A short document in one group looks and edits as one
 * without.
 */
const GROUP_FROM_BLOCKS = 128
/** A group is split when it grows beyond this many blocks… */
export const GROUP_MAX = 64
/** …and merged with its neighbour when it falls below this many. */
export const GROUP_MIN = 16
/** The size a document is cut into when it is grouped. */
const GROUP_TARGET = 40

/** Blocks a group may start at: those without a top margin of their own. */
const GROUP_STARTS = new Set(['paragraph', 'bulletList', 'orderedList', 'blockquote'])
/** …and a rule, after a rule: its top margin, which one rule's space below stands for, is taken off there (editor.css). */
const RULE = 'horizontalRule'
/** …and a heading, after a heading of its level: its top margin is made up to their space (editor.css). */
const HEADING = 'heading'

/**
 * A block of text holding fewer line breaks than this counts as one block
 * in a group's size; one holding more, as one for each two of its lines. A
 * note of one paragraph of 20,000 breaks, read as blocks of 128 breaks, was
 * grouped by 40 of them, and the two groups drawn on opening laid out some
 * 10,000 lines where an ordinary note of its size lays out a hundred.
 */
const BREAKS_COUNTED = 16

const weights = new WeakMap<PmNode, number>()

/**
 * A block's share of a group's size (see BREAKS_COUNTED); a quote or a list
 * counts what it holds, so a group of long quotes (a long one cut, ./content)
 * is not drawn as if it were a group of short ones. Kept per node, which
 * never changes.
 */
export function weightOf(block: PmNode): number {
  if (block.isTextblock ? block.childCount < BREAKS_COUNTED : block.childCount === 0) return 1
  let weight = weights.get(block)
  if (weight === undefined) {
    weight = block.isTextblock ? breaksWeight(block) : heldWeight(block)
    weights.set(block, weight)
  }
  return weight
}

function breaksWeight(block: PmNode): number {
  let breaks = 0
  block.forEach((child) => {
    if (child.type.name === 'hardBreak') breaks++
  })
  return breaks < BREAKS_COUNTED ? 1 : Math.ceil((breaks + 1) / 2)
}

/** The sum of what a quote or a list holds, at least one; walked with a stack, not a call a level. */
function heldWeight(root: PmNode): number {
  const stack: { node: PmNode; next: number; sum: number }[] = [{ node: root, next: 0, sum: 0 }]
  for (;;) {
    const top = stack[stack.length - 1]
    if (top.next < top.node.childCount) {
      const child = top.node.child(top.next++)
      const known = child.isTextblock || child.childCount === 0 ? weightOf(child) : weights.get(child)
      if (known !== undefined) top.sum += known
      else stack.push({ node: child, next: 0, sum: 0 })
      continue
    }
    const weight = Math.max(1, top.sum)
    stack.pop()
    if (stack.length === 0) return weight
    weights.set(top.node, weight)
    stack[stack.length - 1].sum += weight
  }
}

/** The sizes of the blocks before each index: `at[j]` for blocks [0, j), `at[n]` for all. */
function sizesBefore(blocks: readonly PmNode[]): Float64Array {
  const at = new Float64Array(blocks.length + 1)
  for (let j = 0; j < blocks.length; j++) at[j + 1] = at[j] + weightOf(blocks[j])
  return at
}

/** True for a plain document too short to group (see GROUP_FROM_BLOCKS). */
function tooShortToGroup(doc: PmNode): boolean {
  if (doc.childCount >= GROUP_FROM_BLOCKS) return false
  let size = 0
  for (let i = 0; i < doc.childCount; i++) size += weightOf(doc.child(i))
  return size < GROUP_FROM_BLOCKS
}

const regroupKey = new PluginKey('blockGroups')

/** True for a transaction that only moved group edges. */
export function isRegrouping(tr: Transaction): boolean {
  return tr.getMeta(regroupKey) === true
}

const insertKey = new PluginKey('blockGroupsInsert')

/**
 * Marks a transaction that inserts outside content (a paste, a drop), whose
 * groups are set in the same update (see BlockGroups). ProseMirror's own
 * paste carries its "paste" meta and needs no mark.
 */
export function markInsert(tr: Transaction): Transaction {
  return tr.setMeta(insertKey, true)
}

/** True for a transaction that inserts outside content. */
export function isInsert(tr: Transaction): boolean {
  return tr.getMeta(insertKey) === true || tr.getMeta('paste') === true
}

/** Every block of the document in order, whether it lies in a group or not. */
export function forEachBlock(doc: PmNode, f: (block: PmNode) => void): void {
  doc.forEach((child) => {
    if (child.type.name === GROUP_NODE) child.forEach(f)
    else f(child)
  })
}

/** The blocks a top-level node stands for: a group's children, or the block itself. */
function blocksIn(child: PmNode): number {
  return child.type.name === GROUP_NODE ? child.childCount : 1
}

function hasGroup(doc: PmNode): boolean {
  for (let i = 0; i < doc.childCount; i++) if (doc.child(i).type.name === GROUP_NODE) return true
  return false
}

/** The document's blocks as one list, and where each group starts in it. */
interface Layout {
  blocks: PmNode[]
  /** Indexes into `blocks` at which a group starts; null for a plain document. */
  starts: number[] | null
  /** Blocks at the top level of a grouped document (only after an edit). */
  loose: boolean
}

function layoutOf(doc: PmNode): Layout {
  const blocks: PmNode[] = []
  const starts: number[] = []
  let groups = 0
  let plain = 0
  doc.forEach((child) => {
    if (child.type.name === GROUP_NODE) {
      groups++
      starts.push(blocks.length)
      child.forEach((b) => blocks.push(b))
    } else {
      plain++
      blocks.push(child)
    }
  })
  return { blocks, starts: groups > 0 ? starts : null, loose: groups > 0 && plain > 0 }
}

/** The index among all `total` blocks of the block holding a position (or the one after it). */
function blockIndexAt(doc: PmNode, pos: number, total: number): number {
  const $pos = doc.resolve(pos)
  const top = $pos.index(0)
  let index = 0
  for (let i = 0; i < top; i++) index += blocksIn(doc.child(i))
  if ($pos.depth >= 1 && doc.child(top).type.name === GROUP_NODE) index += $pos.index(1)
  return Math.max(0, Math.min(index, total - 1))
}

/**
 * Where groups should start: the first is always 0. `keep` is the range of
 * blocks [from, to] that must lie inside one group and away from its edges,
 * `current` the starts there are now (kept where they may stay).
 */
function groupStarts(blocks: readonly PmNode[], current: readonly number[] | null, keep: [number, number] | null): number[] | null {
  const n = blocks.length
  // Sizes are counted by weightOf: the size of blocks [from, to) is at[to] - at[from].
  const at = sizesBefore(blocks)
  if (current === null && at[n] < GROUP_FROM_BLOCKS) return null
  const startsGroup = (j: number) => {
    const name = blocks[j].type.name
    if (GROUP_STARTS.has(name)) return true
    const before = blocks[j - 1]
    if (name === RULE) return before.type.name === RULE
    return name === HEADING && before.type.name === HEADING && before.attrs.level === blocks[j].attrs.level
  }
  const allowed = (j: number) => j > 0 && j < n && startsGroup(j) && !(keep && j >= keep[0] && j <= keep[1] + 1)
  const starts = [0]
  if (current !== null) {
    for (const j of current) if (allowed(j)) starts.push(j)
  } else {
    // At each block whose size before it passes a multiple of the target size.
    for (let j = 1, next = GROUP_TARGET; j < n; j++) {
      if (at[j] < next) continue
      next = (Math.floor(at[j] / GROUP_TARGET) + 1) * GROUP_TARGET
      if (allowed(j)) starts.push(j)
    }
  }
  // The first index in [from, to] at which the blocks from `from` reach `size`.
  const reach = (from: number, to: number, size: number) => {
    let low = from
    let high = to
    while (low < high) {
      const mid = (low + high) >>> 1
      if (at[mid] - at[from] >= size) high = mid
      else low = mid + 1
    }
    return low
  }
  // Too large: cut at an allowed start near the middle, each part at least the least size, and each
  // part cut again while too large. The parts are written out in order, as the cuts are found.
  const cut: number[] = []
  for (let i = 0; i < starts.length; i++) {
    const pending: [number, number][] = [[starts[i], i + 1 < starts.length ? starts[i + 1] : n]]
    while (pending.length > 0) {
      const [from, to] = pending.pop() as [number, number]
      const size = at[to] - at[from]
      let where = -1
      if (size > GROUP_MAX) {
        const middle = reach(from, to, Math.floor(size / 2))
        // The cuts that leave both parts their least size lie in [low, high].
        const low = Math.max(from + 1, reach(from, to, GROUP_MIN))
        const high = Math.min(to - 1, reach(from, to, size - GROUP_MIN + 1) - 1)
        for (let d = 0; where < 0 && (middle - d >= low || middle + d <= high); d++)
          for (const j of [middle - d, middle + d])
            if (j >= low && j <= high && allowed(j)) {
              where = j
              break
            }
      }
      if (where < 0) cut.push(from)
      else pending.push([where, to], [from, where])
    }
  }
  // Too small: joined with the neighbour on the side that stays smaller, the first such group first.
  // Every group before the one looked at is large enough, so one pass from the start does it.
  const sizeFrom = (i: number) => at[i + 1 < cut.length ? cut[i + 1] : n] - at[cut[i]]
  const joined: number[] = []
  for (let i = 0; i < cut.length; ) {
    let start = cut[i]
    let end = i + 1 < cut.length ? cut[i + 1] : n
    i++
    while (at[end] - at[start] < GROUP_MIN) {
      const before = joined.length > 0 ? at[start] - at[joined[joined.length - 1]] : Infinity
      const after = i < cut.length ? sizeFrom(i) : Infinity
      if (before === Infinity && after === Infinity) break
      if (before <= after) start = joined.pop() as number
      else {
        i++
        end = i < cut.length ? cut[i] : n
      }
    }
    joined.push(start)
  }
  return joined
}

/** A new document of the same blocks, grouped from scratch; the document itself when it stays plain. */
export function groupedDocument(schema: Schema, doc: PmNode): PmNode {
  const group = schema.nodes[GROUP_NODE] as NodeType | undefined
  if (!group || hasGroup(doc)) return doc
  const blocks = doc.content.content
  const starts = groupStarts(blocks, null, null)
  if (!starts) return doc
  const groups = starts.map((from, i) =>
    group.create(null, Fragment.fromArray(blocks.slice(from, i + 1 < starts.length ? starts[i + 1] : blocks.length))),
  )
  return doc.type.create(doc.attrs, Fragment.fromArray(groups))
}

const same = (a: readonly number[] | null, b: readonly number[] | null) =>
  a === b || (!!a && !!b && a.length === b.length && a.every((x, i) => x === b[i]))

/** Each group's position in the document, in order. */
function groupPositions(doc: PmNode): number[] {
  const out: number[] = []
  doc.forEach((_child, offset) => out.push(offset))
  return out
}

/** The steps from the document's groups to the ones wanted; null when they are right. */
function regroup(state: EditorState): Transaction | null {
  const { doc, selection } = state
  if (!hasGroup(doc) && tooShortToGroup(doc)) return null
  const layout = layoutOf(doc)
  const total = layout.blocks.length
  const from = blockIndexAt(doc, selection.from, total)
  const to = blockIndexAt(doc, selection.to, total)
  // The selection's blocks and one neighbour each side.
  const keep: [number, number] = [Math.max(0, from - 1), Math.min(total - 1, to + 1)]
  const wanted = groupStarts(layout.blocks, layout.starts, keep)
  if (!layout.loose && same(layout.starts, wanted)) return null

  const group = state.schema.nodes[GROUP_NODE]
  const tr = state.tr
  tr.setMeta(regroupKey, true).setMeta('addToHistory', false)
  if (wanted === null) return null
  if (layout.starts === null || layout.loose) wrapLoose(tr, group)
  const now = layoutOf(tr.doc).starts ?? []
  // Edges that go: joined from the last, so the earlier positions hold.
  const wantedSet = new Set(wanted)
  const gone = new Set(now.filter((j) => !wantedSet.has(j)))
  const positions = groupPositions(tr.doc)
  for (let i = now.length - 1; i > 0; i--) if (gone.has(now[i])) tr.join(positions[i])
  // Edges that come: split from the last, each inside the group that holds it.
  const kept = new Set(now.filter((j) => !gone.has(j)))
  for (const j of wanted.filter((x) => !kept.has(x)).reverse()) tr.split(positionBeforeBlock(tr.doc, j), 1)
  return tr
}

/** Each run of blocks at the top level wrapped in a group, then joined to the group before it. */
function wrapLoose(tr: Transaction, group: NodeType): void {
  const runs: { from: number; to: number }[] = []
  tr.doc.forEach((child, offset) => {
    if (child.type.name === GROUP_NODE) return
    const last = runs[runs.length - 1]
    if (last && last.to === offset) last.to = offset + child.nodeSize
    else runs.push({ from: offset, to: offset + child.nodeSize })
  })
  for (let i = runs.length - 1; i >= 0; i--)
    tr.wrap(new NodeRange(tr.doc.resolve(runs[i].from), tr.doc.resolve(runs[i].to), 0), [{ type: group }])
  // Each wrap moved what follows it on by the group's two ends; the
  // document's first group stays, every other run joins the one before it.
  const wrapped = new Set(runs.map((run, i) => run.from + 2 * i))
  const positions = groupPositions(tr.doc)
  for (let i = positions.length - 1; i > 0; i--) if (wrapped.has(positions[i])) tr.join(positions[i])
}

/** The position before the `index`th block of a grouped document. */
function positionBeforeBlock(doc: PmNode, index: number): number {
  let seen = 0
  let pos = 0
  for (let i = 0; i < doc.childCount; i++) {
    const child = doc.child(i)
    const count = blocksIn(child)
    if (index < seen + count) {
      if (child.type.name !== GROUP_NODE) return pos
      let inner = pos + 1
      for (let k = 0; k < index - seen; k++) inner += child.child(k).nodeSize
      return inner
    }
    seen += count
    pos += child.nodeSize
  }
  return pos
}

/** The document: plain blocks, or (for a long one) groups of them. */
export const GroupedDocument = Node.create({
  name: 'doc',
  topNode: true,
  // Blocks first: the default a command fills the top with is a block, never a group.
  content: `(block | ${GROUP_NODE})+`,
})

export const BlockGroup = Node.create({
  name: GROUP_NODE,
  content: 'block+',
  selectable: false,
  draggable: false,
  isolating: true,
  // Never read from HTML: groups are made here, and a pasted one is plain blocks.
  parseHTML: () => [],
  renderHTML: () => ['div', { class: 'rte-group' }, 0],
  // Far from the view a group is drawn later (./drawing); near it, by renderHTML.
  addStorage: (): GroupDrawing => groupDrawing(),
  addNodeView() {
    const drawing = this.storage as GroupDrawing
    return ({ node, view }) => groupView(drawing, node, view) as NodeView
  },
  addProseMirrorPlugins() {
    return [groupDrawingPlugin(this.storage as GroupDrawing)]
  },
})

/** A list next to the one holding the selection, of the same type, joined with it (on `side`). */
function joinNeighbourList(tr: Transaction, listType: NodeType, side: -1 | 1): void {
  const list = findParentNode((node) => node.type === listType)(tr.selection)
  if (!list) return
  const at = side < 0 ? list.pos : list.pos + list.node.nodeSize
  const neighbour = side < 0 ? tr.doc.resolve(at).nodeBefore : tr.doc.resolve(at).nodeAfter
  const kind = (type: unknown) => (!type || type === '1' ? null : type)
  if (neighbour?.type !== listType || !canJoin(tr.doc, at) || kind(neighbour.attrs.type) !== kind(list.node.attrs.type)) return
  tr.join(at)
}

/** True when the join `dir` of the selection would be the one of two groups. */
function joinsGroups(state: EditorState, dir: -1 | 1): boolean {
  const { selection, doc } = state
  const point = selection instanceof NodeSelection ? (dir < 0 ? selection.from : selection.to) : joinPoint(doc, dir < 0 ? selection.from : selection.to, dir)
  return point != null && doc.resolve(point).nodeAfter?.type.name === GROUP_NODE
}

/**
 * The commands that would take a group for a block of their own. TipTap's
 * list toggle reads a range whose parent is deeper than the document as
 * "inside a list" as soon as the selection starts in one; at the top of a
 * group it is at the top, where the blocks are wrapped into one list, as
 * TipTap wraps them at the document's top. A join upwards or downwards
 * would join two groups, where the document's blocks have nothing to join.
 */
export function groupAwareCommands(): Partial<RawCommands> {
  return {
    toggleList:
      (listTypeOrName, itemTypeOrName, keepMarks, attributes = {}) =>
      (props) => {
        const { state, tr, chain, can, commands, editor, dispatch } = props
        const { $from, $to } = state.selection
        const range = $from.blockRange($to)
        if (range?.parent.type.name !== GROUP_NODE) return core.toggleList(listTypeOrName, itemTypeOrName, keepMarks, attributes)(props)
        const listType = getNodeType(listTypeOrName, state.schema)
        const marks = state.storedMarks || ($to.parentOffset && $from.marks())
        return chain()
          .command(() => {
            if (keepMarks && marks && dispatch) {
              const splittable = editor.extensionManager.splittableMarks
              tr.ensureMarks(marks.filter((mark) => splittable.includes(mark.type.name)))
            }
            return can().wrapInList(listType, attributes) || commands.clearNodes()
          })
          .wrapInList(listType, attributes)
          .command(() => (joinNeighbourList(tr, listType, -1), true))
          .command(() => (joinNeighbourList(tr, listType, 1), true))
          .run()
      },
    joinUp: () => (props) => !joinsGroups(props.state, -1) && core.joinUp()(props),
    joinDown: () => (props) => !joinsGroups(props.state, 1) && core.joinDown()(props),
  }
}

/**
 * Keeps a long document's groups as the header says. Each regrouping is a
 * transaction of its own after the change that called for it, kept out of
 * the undo history: the history maps what it keeps over such steps, which
 * it does not do for steps appended to its own undo. After a paste or a
 * drop (never an undo) the regrouping is appended to the insert, so the
 * view draws the inserted blocks once, in their groups: drawn at the top
 * first and moved into groups after, a 200 KB paste was drawn twice.
 */
export const BlockGroups = Extension.create({
  name: 'blockGroups',
  addCommands: groupAwareCommands,
  addProseMirrorPlugins() {
    // The editor's own: its view holds regrouping back, its appending asks.
    let held = false
    return [
      new Plugin({
        key: regroupKey,
        appendTransaction(transactions, _before, state) {
          if (held || !transactions.some((tr) => tr.docChanged && isInsert(tr))) return null
          return regroup(state)
        },
        view(view) {
          held = false
          let regrouping = false
          const regroupNow = () => {
            if (held || regrouping || view.composing || view.isDestroyed) return
            const tr = regroup(view.state)
            if (!tr) return
            regrouping = true
            try {
              view.dispatch(tr)
            } finally {
              regrouping = false
            }
          }
          const hold = () => {
            held = true
          }
          const release = () => {
            if (!held) return
            held = false
            regroupNow()
          }
          view.dom.addEventListener('mousedown', hold)
          view.dom.addEventListener('compositionstart', hold)
          view.dom.addEventListener('compositionend', release)
          window.addEventListener('mouseup', release)
          return {
            // Only a change of the text or of the selection can call for other groups.
            update(_view, prev) {
              if (prev.doc !== view.state.doc || !prev.selection.eq(view.state.selection)) regroupNow()
            },
            destroy() {
              view.dom.removeEventListener('mousedown', hold)
              view.dom.removeEventListener('compositionstart', hold)
              view.dom.removeEventListener('compositionend', release)
              window.removeEventListener('mouseup', release)
            },
          }
        },
      }),
    ]
  },
})
