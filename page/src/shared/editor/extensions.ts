// The editor's schema and its behaviours on top of TipTap: the checklist
// (a bulleted list with the class "todo" whose items carry data-checked),
// headings of two levels that older h1 and h4-h6 markup folds into, the
// markdown-like shortcuts on Space and Enter, the marking of the blocks
// that hold the caret, the keys to the text's ends, the whole layout for the
// keys that need it, keys pressed right after the focus came, tabs put in
// as spaces, and the groups a long document keeps its blocks in (./groups).
import { Extension, type Editor } from '@tiptap/core'
import HardBreak from '@tiptap/extension-hard-break'
import Heading from '@tiptap/extension-heading'
import Highlight from '@tiptap/extension-highlight'
import { BulletList, ListItem } from '@tiptap/extension-list'
import TextAlign from '@tiptap/extension-text-align'
import { Color, FontSize, TextStyle } from '@tiptap/extension-text-style'
import { Plugin, Selection, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state'
import { ReplaceAroundStep, ReplaceStep } from '@tiptap/pm/transform'
import type { Node as PmNode } from '@tiptap/pm/model'
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view'
import StarterKit from '@tiptap/starter-kit'
import { BlockGroup, BlockGroups, GROUP_NODE, GroupedDocument } from './groups'
import { ReadAfterFrame } from './readAfterFrame'

const EditorHeading = Heading.extend({
  parseHTML() {
    return [
      { tag: 'h1', attrs: { level: 2 } },
      { tag: 'h2', attrs: { level: 2 } },
      { tag: 'h3', attrs: { level: 3 } },
      { tag: 'h4', attrs: { level: 3 } },
      { tag: 'h5', attrs: { level: 3 } },
      { tag: 'h6', attrs: { level: 3 } },
    ]
  },
}).configure({ levels: [2, 3] })

/**
 * A line break that is all its block holds ("<p><br></p>", the way an editable
 * element keeps an empty line open) is the empty block itself, not a break:
 * read as a break, the first text typed there would sit one line down.
 */
export function isPlaceholderBreak(br: HTMLElement): boolean {
  const parent = br.parentElement
  if (!parent) return false
  // By siblings, stopping at the first that is more: a block of many breaks asks this of each.
  for (let child = parent.firstChild; child; child = child.nextSibling) {
    if (child === br) continue
    if (child.nodeType === 3 && !/\S/.test(child.textContent ?? '')) continue
    if (child.nodeType === 8) continue
    return false
  }
  return true
}

const EditorHardBreak = HardBreak.extend({
  parseHTML() {
    return [
      { tag: 'br', ignore: true, getAttrs: (el: HTMLElement) => (isPlaceholderBreak(el) ? null : false) },
      { tag: 'br' },
    ]
  },
})

const ChecklistBulletList = BulletList.extend({
  addAttributes() {
    return {
      todo: {
        default: false,
        parseHTML: (el: HTMLElement) => el.classList.contains('todo'),
        renderHTML: (attrs: { todo?: boolean }) => (attrs.todo ? { class: 'todo' } : {}),
      },
    }
  },
})

const ChecklistItem = ListItem.extend({
  addAttributes() {
    return {
      checked: {
        default: false,
        keepOnSplit: false,
        parseHTML: (el: HTMLElement) =>
          el.hasAttribute('data-checked') && !!el.parentElement?.classList.contains('todo'),
        renderHTML: (attrs: { checked?: boolean }) => (attrs.checked ? { 'data-checked': 'true' } : {}),
      },
    }
  },
})

/** The block that holds the caret: the child of the document, or of a group of blocks, on the way up. */
function topBlock(state: EditorState): { node: PmNode; pos: number } | null {
  const { $from } = state.selection
  const depth = $from.depth >= 1 && $from.node(1).type.name === GROUP_NODE ? 2 : 1
  if ($from.depth < depth) return null
  return { node: $from.node(depth), pos: $from.before(depth) }
}

function insideNode(state: EditorState, name: string): boolean {
  const { $from } = state.selection
  for (let d = $from.depth; d > 0; d--) if ($from.node(d).type.name === name) return true
  return false
}

type BlockKind = 'h2' | 'h3' | 'ul' | 'ol' | 'todo' | 'quote' | 'hr'

function blockKind(text: string): BlockKind | null {
  if (text === '#' || text === '##') return 'h2'
  if (/^#{3,}$/.test(text)) return 'h3'
  if (text === '-' || text === '*') return 'ul'
  if (text === '1.' || text === '1)') return 'ol'
  if (/^\[\s?\]?$/.test(text)) return 'todo'
  if (text === '>') return 'quote'
  if (text === '---') return 'hr'
  return null
}

/** "## ", "- ", "[] ", "---" and the like typed alone in a block. */
export function tryBlockShortcut(editor: Editor): boolean {
  const { state } = editor
  if (!state.selection.empty) return false
  const top = topBlock(state)
  if (!top || !top.node.isTextblock) return false
  const text = top.node.textContent
  const { $from } = state.selection
  if ($from.parentOffset !== $from.parent.content.size) {
    const around = $from.nodeBefore ?? $from.nodeAfter
    if (!around || !around.isText || around.text !== text) return false
  }
  const kind = blockKind(text)
  if (!kind) return false
  const { pos, node } = top
  if (kind === 'hr') {
    const { schema } = state
    const tr = state.tr.replaceWith(pos, pos + node.nodeSize, [
      schema.nodes.horizontalRule.create(),
      schema.nodes.paragraph.create(),
    ])
    tr.setSelection(TextSelection.create(tr.doc, pos + 2))
    editor.view.dispatch(tr.scrollIntoView())
    return true
  }
  const chain = editor
    .chain()
    .command(({ tr }) => {
      tr.delete(pos + 1, pos + 1 + node.content.size)
      tr.setSelection(TextSelection.create(tr.doc, pos + 1))
      return true
    })
  switch (kind) {
    case 'h2':
      chain.setNode('heading', { level: 2 })
      break
    case 'h3':
      chain.setNode('heading', { level: 3 })
      break
    case 'ul':
      chain.toggleBulletList()
      break
    case 'ol':
      chain.toggleOrderedList()
      break
    case 'todo':
      chain.toggleBulletList().updateAttributes('bulletList', { todo: true })
      break
    case 'quote':
      chain.setBlockquote()
      break
  }
  return chain.run()
}

const INLINE_RULES: { mark: string; re: RegExp; lead: boolean }[] = [
  { mark: 'bold', re: /\*\*([^*\n]+)\*\*$/, lead: false },
  { mark: 'highlight', re: /==([^=\n]+)==$/, lead: false },
  { mark: 'code', re: /`([^`\n]+)`$/, lead: false },
  { mark: 'italic', re: /(^|[^*])\*([^*\n]+)\*$/, lead: true },
]

/** "**bold**", "==mark==", "`code`" and "*em*" right before the caret. */
export function tryInlineShortcut(editor: Editor): boolean {
  const { state } = editor
  const { selection, schema } = state
  if (!selection.empty) return false
  const before = selection.$from.nodeBefore
  if (!before || !before.isText || !before.text) return false
  for (const rule of INLINE_RULES) {
    const m = rule.re.exec(before.text)
    if (!m) continue
    const inner = rule.lead ? m[2] : m[1]
    if (!/\S/.test(inner)) continue
    const length = rule.lead ? m[0].length - m[1].length : m[0].length
    const end = selection.from
    const start = end - length
    const mark = schema.marks[rule.mark]
    if (!mark) continue
    const tr = state.tr.replaceWith(start, end, schema.text(inner, mark.create().addToSet(before.marks)))
    tr.insert(start + inner.length, schema.text(' ', before.marks))
    tr.setSelection(TextSelection.create(tr.doc, start + inner.length + 1))
    tr.setStoredMarks(before.marks)
    editor.view.dispatch(tr.scrollIntoView())
    return true
  }
  return false
}

/** Enter inside a quote: an empty quote turns into a paragraph, else a new line stays inside. */
function quoteEnter(editor: Editor): boolean | null {
  const { state } = editor
  if (!insideNode(state, 'blockquote') || insideNode(state, 'listItem')) return null
  const top = topBlock(state)
  if (!top) return null
  if (top.node.type.name === 'blockquote' && !/\S/.test(top.node.textContent)) {
    const tr = state.tr.replaceWith(top.pos, top.pos + top.node.nodeSize, state.schema.nodes.paragraph.create())
    tr.setSelection(TextSelection.create(tr.doc, top.pos + 1))
    editor.view.dispatch(tr)
    return true
  }
  return editor.commands.splitBlock()
}

/** The key handling of an editable editor; true when the key was used. */
export function handleEditorKey(editor: Editor, event: KeyboardEvent): boolean {
  if (event.isComposing || event.keyCode === 229) return false
  if (event.ctrlKey || event.metaKey || event.altKey) return false
  if (event.key === ' ') return tryBlockShortcut(editor) || tryInlineShortcut(editor)
  if (event.key === 'Enter' && !event.shiftKey) {
    const quoted = quoteEnter(editor)
    if (quoted !== null) return quoted
    if (tryBlockShortcut(editor)) return true
    tryInlineShortcut(editor)
    return false
  }
  return false
}

/** The click zone at an item's left edge that ticks it. */
export const CHECK_ZONE_PX = 26

/** Ticks or unticks the checklist item under a click in its left zone. */
export function toggleCheckAt(editor: Editor, event: MouseEvent): boolean {
  const view = editor.view
  if (!view.editable) return false
  const target = event.target as Element | null
  const li = target?.closest?.('li')
  if (!li || !view.dom.contains(li) || !li.parentElement?.classList.contains('todo')) return false
  if (event.clientX - li.getBoundingClientRect().left >= CHECK_ZONE_PX) return false
  const $pos = view.state.doc.resolve(view.posAtDOM(li, 0))
  for (let d = $pos.depth; d > 0; d--) {
    const node = $pos.node(d)
    if (node.type.name !== 'listItem') continue
    view.dispatch(view.state.tr.setNodeMarkup($pos.before(d), undefined, { ...node.attrs, checked: !node.attrs.checked }))
    return true
  }
  return false
}

/** The class of a top-level block that holds an end of the selection. */
const CARET_BLOCK_CLASS = 'rte-caret-block'

/**
 * Marks the top-level blocks that hold the selection's ends, which the style
 * sheet keeps out of the skipped layout of blocks away from the view. The
 * engine places the caret after typed text by the block's layout, and a block
 * made a moment ago (by Enter or a block shortcut) has none until the next
 * frame: skipped, the caret stayed at the block's start, the editor read it
 * back from there and the next keys went before the text just typed.
 */
function caretBlocks(state: EditorState): DecorationSet {
  const { doc, selection } = state
  const marks: Decoration[] = []
  for (const $pos of [selection.$from, selection.$to]) {
    if ($pos.depth < 1) continue
    const from = $pos.before(1)
    if (marks.length > 0 && marks[0].from === from) continue
    marks.push(Decoration.node(from, from + $pos.node(1).nodeSize, { class: CARET_BLOCK_CLASS }))
  }
  return DecorationSet.create(doc, marks)
}

// Only while the editor is being typed in: a shown text keeps the markup it was stored with.
const CaretBlock = Extension.create({
  name: 'caretBlock',
  addProseMirrorPlugins() {
    const { editor } = this
    return [
      new Plugin({
        props: { decorations: (state) => (editor.isEditable && editor.isFocused ? caretBlocks(state) : DecorationSet.empty) },
      }),
    ]
  },
})

/** Set on the editable element while a key that places the caret by the whole text's layout is handled. */
const WHOLE_LAYOUT_ATTR = 'data-whole-layout'

/** Ctrl+Home or Ctrl+End, with Shift or without: 'start' or 'end', else null. */
function textEdgeKey(event: KeyboardEvent): 'start' | 'end' | null {
  if (!event.ctrlKey || event.altKey || event.metaKey) return null
  return event.key === 'Home' ? 'start' : event.key === 'End' ? 'end' : null
}

/**
 * The caret at the text's start or end, or the selection from its anchor to
 * there with Shift, set by the editor itself rather than left to the engine:
 * the engine's move needed the layout of the blocks skipped away from the
 * view, and the editor read it back from the DOM a moment later, where a
 * caret at the very start just after a click into the text read as the
 * engine's reset of the selection on focus (see KeysAfterFocus), so Ctrl+Home
 * left the caret at the end. The caret goes where the engine puts it in a
 * short text: the first or last place for text (the first or last selectable
 * place only where no block holds text), scrolled into view.
 */
function selectToTextEdge(view: EditorView, edge: 'start' | 'end', extend: boolean): void {
  const { doc, selection } = view.state
  const target =
    edge === 'start'
      ? (Selection.findFrom(doc.resolve(0), 1, true) ?? Selection.atStart(doc))
      : (Selection.findFrom(doc.resolve(doc.content.size), -1, true) ?? Selection.atEnd(doc))
  const head = edge === 'start' ? target.$from : target.$to
  const next = extend ? TextSelection.between(selection.$anchor, head) : target
  view.dispatch(view.state.tr.setSelection(next).scrollIntoView())
}

/**
 * Page Up and Down are the engine's, answered by the layout of text far from
 * the caret. The blocks skipped away from the view have no layout, so the
 * engine placed the caret short of where it goes in a short text. While such
 * a key is handled, and until a frame has been drawn after it, every block is
 * laid out (the style sheet reads the attribute), so the engine's own
 * handling meets the layout a short text has; after that the blocks away
 * from the view are skipped again, with the sizes they now have. The same
 * holds for the scroll that brings the caret at the text's start or end into
 * view, so those keys lay out the whole text too.
 */
function needsWholeLayout(event: KeyboardEvent): boolean {
  if (event.key === 'PageUp' || event.key === 'PageDown') return !event.altKey
  return textEdgeKey(event) !== null
}

const WholeLayoutKeys = Extension.create({
  name: 'wholeLayoutKeys',
  addProseMirrorPlugins() {
    let keys = 0
    return [
      new Plugin({
        props: {
          handleKeyDown(view, event) {
            if (!view.editable || !needsWholeLayout(event)) return false
            const dom = view.dom
            dom.setAttribute(WHOLE_LAYOUT_ATTR, '')
            const key = ++keys
            // The key's own handling and the frame it draws run before the second frame's callbacks.
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                if (key === keys) dom.removeAttribute(WHOLE_LAYOUT_ATTR)
              }),
            )
            const edge = textEdgeKey(event)
            if (edge === null) return false
            selectToTextEdge(view, edge, event.shiftKey)
            return true
          },
        },
      }),
    ]
  },
})

/**
 * For a moment after the editable element takes the focus, ProseMirror reads
 * a caret found at the text's very start as the engine's reset of the
 * selection on focus, and puts its own selection back. After a key pressed
 * in the editor that caret is the key's (a page up, an arrow up to the first
 * line, Home there): put back, the key did nothing. So a key ends that
 * moment. The view keeps its start in input state it does not expose.
 */
const KeysAfterFocus = Extension.create({
  name: 'keysAfterFocus',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        props: {
          handleDOMEvents: {
            keydown(view) {
              const input = (view as unknown as { input?: { lastFocus?: unknown } }).input
              if (input && typeof input.lastFocus === 'number') input.lastFocus = 0
              return false
            },
          },
        },
      }),
    ]
  },
})

/**
 * Text the engine typed into the editable element itself (ProseMirror reads it
 * back from the DOM) is already scrolled into view by the engine, so that
 * change is dispatched without ProseMirror's own scroll to the selection,
 * which measured the caret and every element around the editor after each
 * key. ProseMirror asks the same handler when it inserts text itself (a key
 * over a node or a selection across blocks); that insertion keeps its scroll.
 */
const TypedTextScroll = Extension.create({
  name: 'typedTextScroll',
  addProseMirrorPlugins() {
    let readBack = false
    return [
      new Plugin({
        props: {
          handleTextInput(view, _from, _to, _text, insert) {
            const { selection } = view.state
            // ProseMirror inserts text itself only where the engine could not.
            if (!insert || !(selection instanceof TextSelection) || !selection.$from.sameParent(selection.$to)) return false
            readBack = true
            try {
              view.dispatch(insert())
            } finally {
              readBack = false
            }
            return true
          },
          handleScrollToSelection: () => readBack,
        },
      }),
    ]
  },
})

/** What a tab typed, pasted or dropped into the text becomes. */
export const TAB_AS_SPACES = '    '

/**
 * The positions in the document after `transactions` of the tabs their
 * steps put in, last first. Only what a step inserted is looked at: a key
 * costs a look at the one character it typed.
 */
function insertedTabs(transactions: readonly Transaction[], doc: PmNode): number[] {
  const ranges: [number, number][] = []
  for (let t = 0; t < transactions.length; t++) {
    const tr = transactions[t]
    tr.steps.forEach((step, i) => {
      if (!(step instanceof ReplaceStep || step instanceof ReplaceAroundStep)) return
      let tab = false
      step.slice.content.descendants((node) => {
        if (tab) return false
        if (node.isText && (node.text as string).includes('\t')) tab = true
        return !tab
      })
      if (!tab) return
      step.getMap().forEach((_oldStart, _oldEnd, start, end) => {
        let from = tr.mapping.slice(i + 1).map(start, -1)
        let to = tr.mapping.slice(i + 1).map(end, 1)
        for (const later of transactions.slice(t + 1)) {
          from = later.mapping.map(from, -1)
          to = later.mapping.map(to, 1)
        }
        if (to > from) ranges.push([from, to])
      })
    })
  }
  if (ranges.length === 0) return []
  const found = new Set<number>()
  for (const [from, to] of ranges)
    doc.nodesBetween(from, to, (node, pos) => {
      if (!node.isText) return true
      const text = node.text as string
      for (let at = text.indexOf('\t'); at >= 0; at = text.indexOf('\t', at + 1))
        if (pos + at >= from && pos + at < to) found.add(pos + at)
      return false
    })
  return [...found].sort((a, b) => b - a)
}

/**
 * A tab typed, pasted or dropped into the text is put in as spaces. Stored
 * HTML is read with its white space collapsed, a tab too, as older content
 * has always been read; spaces are written so that reading keeps them
 * (./changes), so what the editor shows comes back as it was shown. The
 * spaces go in with the change that brought the tab: one undo takes both.
 */
const TabsAsSpaces = Extension.create({
  name: 'tabsAsSpaces',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        appendTransaction(transactions, _old, state) {
          if (!transactions.some((tr) => tr.docChanged)) return null
          const tabs = insertedTabs(transactions, state.doc)
          if (tabs.length === 0) return null
          const tr = state.tr
          for (const at of tabs) tr.insertText(TAB_AS_SPACES, at, at + 1)
          return tr
        },
      }),
    ]
  },
})

export function editorExtensions() {
  return [
    StarterKit.configure({
      document: false,
      heading: false,
      bulletList: false,
      listItem: false,
      codeBlock: false,
      strike: false,
      underline: false,
      link: false,
      trailingNode: false,
      hardBreak: false,
    }),
    GroupedDocument,
    BlockGroup,
    BlockGroups,
    EditorHardBreak,
    EditorHeading,
    ChecklistBulletList,
    ChecklistItem,
    TextStyle,
    Color,
    FontSize,
    Highlight,
    TextAlign.configure({ types: ['heading', 'paragraph'] }),
    CaretBlock,
    TypedTextScroll,
    TabsAsSpaces,
    WholeLayoutKeys,
    KeysAfterFocus,
    ReadAfterFrame,
  ]
}
