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

/** The groups a document opens with drawn: its start, more than a window's height. */
const DRAWN_FIRST = 2

/** The stand-in's attribute, which the style sheet keeps skipped at the group's estimated size. */
export const UNDRAWN_ATTR = 'data-undrawn'

/** The longest a slice of drawing holds the page, and the longest the next waits for idle time. */
const DRAW_SLICE_MS = 8
const DRAW_WAIT_MS = 100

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
  // The marks are made once and then only taken off, and mapped over edits:
  // made anew at each look, a document of thousands of groups (a long run of
  // rules) cost the making of thousands of marks, in a time that grows with
  // their square, at every group drawn while idle and at every key.
  let marks: DecorationSet | null = null
  let marksDoc: PmNode | null = null
  // The marks are looked over only when a group was drawn or an edit mapped
  // them since the last look: the view asks for them several times in each
  // update, and each look went over every mark (thousands on opening).
  let lookedAt = -1
  let mapped = false
  // The groups that carry a mark, by which a look without an edit finds the
  // marks to take off from the groups alone, without going over every mark.
  const marked = new Set<PmNode>()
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
          const made: Decoration[] = []
          marked.clear()
          doc.forEach((child, offset) => {
            if (drawing.undrawn.has(child) && child.firstChild) {
              made.push(Decoration.node(offset + 1, offset + 1 + child.firstChild.nodeSize, {}, { undrawn: true }))
              marked.add(child)
            }
          })
          marks = DecorationSet.create(doc, made)
          marksDoc = doc
        } else if (mapped) {
          // A group drawn since, or changed, loses its mark.
          const kept = marks
          marked.clear()
          const gone = kept.find().filter((mark) => {
            const group = mark.from > 0 ? doc.nodeAt(mark.from - 1) : null
            const first = doc.nodeAt(mark.from)
            const stays = !!group && !!first && drawing.undrawn.has(group) && group.firstChild === first && mark.to === mark.from + first.nodeSize
            if (stays) marked.add(group)
            return !stays
          })
          if (gone.length > 0) marks = kept.remove(gone)
        } else if (drawing.undrawn.size !== lookedAt) {
          // The document is the one the marks were last right for: only the groups drawn since lose theirs.
          const gone: Decoration[] = []
          const kept = marks
          doc.forEach((child, offset) => {
            if (!marked.has(child) || drawing.undrawn.has(child)) return
            marked.delete(child)
            gone.push(...kept.find(offset + 1, offset + 1, (spec) => spec.undrawn === true))
          })
          if (gone.length > 0) marks = kept.remove(gone)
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
        let any = false
        for (const group of groups) any = drawing.undrawn.delete(group) || any
        if (any && !view.isDestroyed) view.dispatch(view.state.tr.setMeta(drawKey, true).setMeta('addToHistory', false))
        if (drawing.undrawn.size === 0) {
          drawing.watch?.disconnect()
          drawing.watch = null
        }
      }
      // In the document's order, a group at a time for a short slice, so a key pressed meanwhile waits little.
      const slice = () => {
        idle = undefined
        if (view.isDestroyed) return
        const until = performance.now() + DRAW_SLICE_MS
        do {
          let first: PmNode | null = null
          view.state.doc.forEach((child) => {
            if (!first && drawing.undrawn.has(child)) first = child
          })
          if (!first) return
          draw([first])
        } while (performance.now() < until)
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
