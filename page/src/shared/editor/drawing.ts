// A long document's groups of blocks are drawn when they come near the view.
//
// Opening a 200 KB note made the view build the elements of some 2,000
// blocks before anything was shown, and a long paste built those of every
// pasted block; the engine then styled all of them. The blocks far from the
// view are skipped by the engine's layout anyway (editor.css), so here their
// groups start as empty stand-ins of the same size, which the style sheet
// keeps skipped, and each is drawn:
// - when it holds the selection or lies next to the group that does, in the
//   same update that puts the selection there (the keys to the text's ends,
//   an undo far away, select-all), so the selection is never in a stand-in;
// - when it comes within a window or two of the view;
// - otherwise a few at a time while the page is idle, so within moments of
//   opening every block is drawn, for the engine's caret moves, a screen
//   reader and searching the page's text.
// Only groups of the document the view first met are stand-ins, and only
// while unchanged: any group a change makes is drawn at once. The document
// and its HTML do not depend on any of this.
import type { Node as PmNode } from '@tiptap/pm/model'
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state'
import { Decoration, DecorationSet, type EditorView, type NodeView } from '@tiptap/pm/view'
import { readTypedText } from './readAfterFrame'

/** The groups a document opens with drawn: its start, more than a window's height. */
const DRAWN_FIRST = 2

/** The stand-in's attribute, which the style sheet keeps skipped at the group's estimated size. */
export const UNDRAWN_ATTR = 'data-undrawn'

/** The longest a slice of drawing holds the page, and the longest the next waits for idle time. */
const DRAW_SLICE_MS = 8
const DRAW_WAIT_MS = 100
/** The longest an update drawing groups is made to take where the update's own cost is past the slice: under a long task's 50 ms. */
const UPDATE_MS = 40

/** How far outside the view a group is drawn ahead. */
const DRAW_AHEAD = '150% 0px'

/** The stand-ins still to draw in one editor, and the watch over those near the view. */
export interface GroupDrawing {
  /** The groups shown by a stand-in. */
  undrawn: Set<PmNode>
  /** Set once the view first met a grouped document. */
  opened: boolean
  watch: IntersectionObserver | null
  /** Each stand-in's element and the group it shows. */
  shown: WeakMap<Element, () => PmNode>
}

export function groupDrawing(): GroupDrawing {
  return { undrawn: new Set(), opened: false, watch: null, shown: new WeakMap() }
}

const drawKey = new PluginKey('groupDrawing')

/** The top-level indexes from the group before the selection's to the one after it. */
function aroundSelection(state: EditorState): [number, number] {
  const { $from, $to } = state.selection
  return [$from.index(0) - 1, $to.index(0) + 1]
}

/** The groups a document the view meets first leaves to stand-ins: all but its first ones and those around the selection. */
function open(drawing: GroupDrawing, state: EditorState, groupName: string): void {
  drawing.opened = true
  const [from, to] = aroundSelection(state)
  let seen = 0
  state.doc.forEach((child, _offset, index) => {
    if (child.type.name !== groupName) return
    if (seen++ >= DRAWN_FIRST && (index < from || index > to)) drawing.undrawn.add(child)
  })
}

/**
 * The view of a group: a stand-in for a group still to draw, else null for
 * the group's own drawing. The first call of a view decides the stand-ins.
 */
export function groupView(drawing: GroupDrawing, node: PmNode, view: EditorView): NodeView | null {
  if (!drawing.opened) open(drawing, view.state, node.type.name)
  if (!drawing.undrawn.has(node)) return null
  const dom = document.createElement('div')
  dom.className = 'rte-group'
  dom.setAttribute(UNDRAWN_ATTR, '')
  let shown = node
  drawing.shown.set(dom, () => shown)
  drawing.watch?.observe(dom)
  return {
    dom,
    // Kept only for a group still to draw; any other is drawn anew in its place.
    update: (next) => {
      if (!drawing.undrawn.has(next)) return false
      shown = next
      return true
    },
    destroy: () => drawing.watch?.unobserve(dom),
  }
}

/** The nearest ancestor that scrolls, which the watch measures against; null for the window. */
function scroller(dom: HTMLElement): Element | null {
  for (let el = dom.parentElement; el; el = el.parentElement) {
    const { overflowY } = getComputedStyle(el)
    if (overflowY === 'auto' || overflowY === 'scroll') return el
  }
  return null
}

/** ProseMirror's set of marks made from its parts: the marks at a node's own level, and each child's start, end and set. */
type SetOfParts = new (local: Decoration[], children: (number | DecorationSet)[]) => DecorationSet
const SetOfParts = DecorationSet as unknown as SetOfParts

/** Each group's set, holding the mark on its first block; kept per group, which never changes. */
const groupMarks = new WeakMap<PmNode, DecorationSet>()

/**
 * The marks on the first blocks of the groups still to draw, in the very set
 * ProseMirror's DecorationSet.create makes of them. That one offers every
 * mark to each child of the document in turn, a time growing with groups
 * times marks: some 1.7 s for the 25,000 groups of a text of rules up to the
 * size limit. Here each group's set is made from its one mark, and the
 * document's from those, in one walk.
 */
function undrawnMarks(doc: PmNode, undrawn: ReadonlySet<PmNode>): DecorationSet {
  const children: (number | DecorationSet)[] = []
  doc.forEach((child, offset) => {
    if (!undrawn.has(child) || !child.firstChild) return
    let set = groupMarks.get(child)
    if (!set) groupMarks.set(child, (set = new SetOfParts([Decoration.node(0, child.firstChild.nodeSize, {}, { undrawn: true })], [])))
    children.push(offset, offset + child.nodeSize, set)
  })
  return children.length > 0 ? new SetOfParts([], children) : DecorationSet.empty
}

/**
 * Draws the stand-ins as the header says. A group leaves the stand-ins, and
 * the mark in it goes, so the view meets it anew and draws it; the marks are
 * the only way a view is told to look again at an unchanged node. Each mark
 * lies on the group's first block, not on the group: the view goes over all
 * the marks on the document's own children for each of them, which for
 * thousands of groups cost a time that grows with their square at every
 * update, while those inside a child are found from it directly.
 */
export function groupDrawingPlugin(drawing: GroupDrawing): Plugin {
  // The marks are made from the sets the groups keep (undrawnMarks) and
  // mapped over edits, and made again only when groups were drawn since or
  // an edit left them wrong: made by ProseMirror's own building at each look,
  // a document of thousands of groups (a long run of rules) cost a time that
  // grows with their square at every group drawn while idle and at every key.
  let marks: DecorationSet | null = null
  let marksDoc: PmNode | null = null
  // The marks are looked over only when a group was drawn or an edit mapped
  // them since the last look: the view asks for them several times in each
  // update, and each look went over every mark (thousands on opening).
  let lookedAt = -1
  let mapped = false
  return new Plugin({
    key: drawKey,
    state: {
      init: () => null,
      apply: (tr) => {
        if (marks && tr.docChanged && marksDoc === tr.before) {
          marks = marks.map(tr.mapping, tr.doc)
          marksDoc = tr.doc
          mapped = true
        }
        return null
      },
    },
    props: {
      decorations(state) {
        if (drawing.undrawn.size === 0) {
          marks = marksDoc = null
          return null
        }
        const [from, to] = aroundSelection(state)
        const { doc } = state
        for (let index = Math.max(0, from); index <= to && index < doc.childCount; index++) drawing.undrawn.delete(doc.child(index))
        if (!marks || marksDoc !== doc) {
          marks = undrawnMarks(doc, drawing.undrawn)
          marksDoc = doc
        } else if (mapped) {
          // The marks an edit moved are right while each lies on the first block of a group still to draw and
          // every such group has one; else they are made again. (Looking each mark's group up by its place
          // went over the groups before it, for every mark.)
          const firsts = new Map<number, PmNode>()
          doc.forEach((child, offset) => {
            if (drawing.undrawn.has(child) && child.firstChild) firsts.set(offset + 1, child.firstChild)
          })
          const found = marks.find()
          const right = found.length === firsts.size && found.every((mark) => mark.to === mark.from + (firsts.get(mark.from)?.nodeSize ?? NaN))
          if (!right) marks = undrawnMarks(doc, drawing.undrawn)
        } else if (drawing.undrawn.size !== lookedAt) {
          // The document is the one the marks were last right for: they are made again from the sets the
          // groups still to draw keep, in one walk however many were drawn since (taking each one's mark
          // off by itself went over all groups for each).
          marks = undrawnMarks(doc, drawing.undrawn)
        }
        lookedAt = drawing.undrawn.size
        mapped = false
        return marks
      },
    },
    view(view) {
      let idle: number | ReturnType<typeof setTimeout> | undefined
      let frame: number | undefined
      const hasIdle = typeof requestIdleCallback === 'function'
      // Taken now: a page (or a test) may take them away before the view goes.
      const cancelIdle = hasIdle ? cancelIdleCallback : null
      const cancelFrame = typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame : null
      const draw = (groups: Iterable<PmNode>) => {
        // Its change is made from the document with the text just typed in it.
        readTypedText(view)
        let any = false
        for (const group of groups) any = drawing.undrawn.delete(group) || any
        if (any && !view.isDestroyed) view.dispatch(view.state.tr.setMeta(drawKey, true).setMeta('addToHistory', false))
        if (drawing.undrawn.size === 0) {
          drawing.watch?.disconnect()
          drawing.watch = null
        }
      }
      // In the document's order, a short slice at a time, so a key pressed meanwhile waits little; as many
      // groups in one update of the view as the last updates say fit. Each update costs something beside the
      // groups it draws (the view goes over all the document's groups, the engine lays the text out again
      // when the view reads the selection back), which grows as more is drawn: one group an update drew the
      // 25,000 groups of a text of rules up to the size limit in a time growing with their square.
      // The last few updates, how many groups each drew and how long it took: the quickest, beside the last,
      // says what an update costs of its own and what a group costs.
      const recent: { groups: number; took: number }[] = []
      let costs: { own: number; perGroup: number } | null = null
      let last = 0
      // What an update may spend drawing: the rest of the slice; past it, what keeps the update within
      // UPDATE_MS; where the update's own cost alone is past that, about as much again.
      const drawingMs = (left: number, own: number) =>
        left > own ? left - own : own < UPDATE_MS ? Math.min(own, UPDATE_MS - own) : own
      // Until the updates say what a group costs, and never faster, each draws twice as many as the one before.
      const room = (left: number) =>
        Math.max(1, costs === null ? 2 * last : Math.min(2 * last, Math.floor(drawingMs(left, costs.own) / costs.perGroup)))
      const measured = (groups: number, took: number) => {
        recent.push({ groups, took })
        if (recent.length > 8) recent.shift()
        const quickest = recent.reduce((a, b) => (b.took < a.took ? b : a))
        last = groups
        if (groups <= quickest.groups || took <= quickest.took) costs = null
        else {
          const perGroup = (took - quickest.took) / (groups - quickest.groups)
          costs = { own: Math.max(0, quickest.took - perGroup * quickest.groups), perGroup }
        }
      }
      const slice = () => {
        idle = undefined
        if (view.isDestroyed) return
        const until = performance.now() + DRAW_SLICE_MS
        for (let now = performance.now(); now < until; now = performance.now()) {
          const most = room(until - now)
          const { doc } = view.state
          const next: PmNode[] = []
          for (let i = 0; i < doc.childCount && next.length < most; i++) if (drawing.undrawn.has(doc.child(i))) next.push(doc.child(i))
          if (next.length === 0) return
          draw(next)
          measured(next.length, performance.now() - now)
        }
        later()
      }
      const later = () => {
        if (drawing.undrawn.size === 0 || idle !== undefined) return
        // A busy page still draws them soon: the text is there for the engine's caret and a screen reader.
        idle = hasIdle ? requestIdleCallback(slice, { timeout: DRAW_WAIT_MS }) : setTimeout(slice, 0)
      }
      const watch = () => {
        frame = undefined
        if (view.isDestroyed || drawing.undrawn.size === 0 || typeof IntersectionObserver !== 'function') return
        drawing.watch = new IntersectionObserver(
          (entries) => draw(entries.filter((e) => e.isIntersecting).map((e) => drawing.shown.get(e.target)?.()).filter((g): g is PmNode => !!g)),
          { root: scroller(view.dom), rootMargin: DRAW_AHEAD },
        )
        for (const el of Array.from(view.dom.querySelectorAll(`:scope > [${UNDRAWN_ATTR}]`))) drawing.watch.observe(el)
      }
      // After the host has put the editor in its place, which the watch measures from.
      if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(watch)
      later()
      return {
        update: later,
        destroy() {
          if (frame !== undefined) cancelFrame?.(frame)
          if (idle !== undefined) {
            if (cancelIdle) cancelIdle(idle as number)
            else clearTimeout(idle as ReturnType<typeof setTimeout>)
          }
          drawing.watch?.disconnect()
          drawing.watch = null
        },
      }
    },
  })
}
