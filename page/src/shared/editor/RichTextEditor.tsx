// The page's rich-text editor, shared by every view that edits formatted text.
//
// Usage:
//   <RichTextEditor key={record.id} html={record.content} font={record.font}
//                   placeholder={t('...')} onChange={(html) => save(html)} />
// - `html` is read once when the editor is made; to show other content, give
//   the editor a new `key` so a fresh one is built. The editor is drawn again
//   only when another prop changes, so a host keeps `onChange` the same
//   function while the record stays (useCallback).
// - Stored content is outside input: the editor cleans it itself
//   (storedDocument in ./content; a text opened lately is not read again,
//   ./openedDocuments) before showing it, and cleans pasted and dropped HTML
//   (sanitizePastedHtml), so hosts pass stored text through unchanged.
// - `onChange` receives the whole HTML fragment once a burst of changes has
//   paused (a quarter second, at least once a second while typing goes on),
//   and at once when the editor loses the focus or goes away, or the page is
//   hidden or closed (flushEditorChanges in ./changes); `readOnly` shows the
//   text without toolbar or editing.
// - `htmlToPlainText` (./html) gives the text for previews and search.
import { useEditor, useEditorState, EditorContent, type Editor } from '@tiptap/react'
import type { Content } from '@tiptap/core'
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import type { Node as PmNode } from '@tiptap/pm/model'
import type { EditorView } from '@tiptap/pm/view'
import { ChangeEmitter, DocumentHtml } from './changes'
import { editorExtensions, handleEditorKey, toggleCheckAt } from './extensions'
import { isInsert, isRegrouping, markInsert } from './groups'
import { openedDocument } from './openedDocuments'
import { readTypedText } from './readAfterFrame'
import { editorColors, editorFont, editorFontSizes } from './html'
import { sanitizePastedHtml } from './sanitize'
import { Icon } from '../components/Icon'
import { useSeparatorsAtRowEdges } from './toolbarRows'
import './editor.css'

export interface RichTextEditorProps {
  html: string
  font?: string | null
  onChange: (html: string) => void
  placeholder?: string
  readOnly?: boolean
}

export interface ToolbarState {
  b: boolean
  i: boolean
  ul: boolean
  ol: boolean
  todo: boolean
  quote: boolean
  h2: boolean
  h3: boolean
  mark: boolean
  alignCenter: boolean
  alignRight: boolean
}

export function toolbarState(editor: Editor | null): ToolbarState {
  const on = (name: string | Record<string, unknown>, attrs?: Record<string, unknown>) =>
    !!editor && (typeof name === 'string' ? editor.isActive(name, attrs) : editor.isActive(name))
  const todo = on('bulletList', { todo: true })
  return {
    b: on('bold'),
    i: on('italic'),
    ul: on('bulletList') && !todo,
    ol: on('orderedList'),
    todo,
    quote: on('blockquote'),
    h2: on('heading', { level: 2 }),
    h3: on('heading', { level: 3 }),
    mark: on('highlight'),
    alignCenter: on({ textAlign: 'center' }),
    alignRight: on({ textAlign: 'right' }),
  }
}

const STRUCTURAL = new Set(['horizontalRule', 'bulletList', 'orderedList'])

/** True when the content holds no text and no rule or list; it stops at the first it finds. */
function isEmptyContent(node: PmNode): boolean {
  if (STRUCTURAL.has(node.type.name) || (node.isText && /\S/.test(node.text ?? ''))) return false
  for (let i = 0; i < node.childCount; i++) if (!isEmptyContent(node.child(i))) return false
  return true
}

function markEmpty(editor: Editor): void {
  const value = isEmptyContent(editor.state.doc) ? 'true' : 'false'
  // Written only when it changes: each write is a change of the editable element to the page.
  if (editor.view.dom.getAttribute('data-empty') !== value) editor.view.dom.setAttribute('data-empty', value)
}

/** Inserts cleaned clipboard or dropped HTML, or the plain text when nothing is left of it. */
function insertForeign(editor: Editor, data: DataTransfer, at?: number): boolean {
  const html = data.getData('text/html')
  if (!html) return false
  const cleaned = sanitizePastedHtml(html)
  const chain = editor.chain().command(({ tr }) => (markInsert(tr), true))
  if (at !== undefined) chain.setTextSelection(at)
  if (cleaned) chain.insertContent(cleaned).run()
  else {
    const text = data.getData('text/plain')
    if (text) chain.insertContent({ type: 'text', text }).run()
  }
  return true
}

/** A paste of clipboard HTML, cleaned and inserted; false for a paste the editor handles itself. */
function pasteForeign(view: EditorView, event: ClipboardEvent, editor: Editor | null): boolean {
  if (!view.editable || !editor || !event.clipboardData) return false
  if (!event.clipboardData.types.includes('text/html')) return false
  event.preventDefault()
  return insertForeign(editor, event.clipboardData)
}

function unsetHighlight(editor: Editor): void {
  const { state } = editor
  const type = state.schema.marks.highlight
  const { from, to } = state.selection
  let start = from
  let end = to
  // Whole marks go, also where the selection only touches them.
  state.doc.nodesBetween(Math.max(0, from - 1), Math.min(state.doc.content.size, to + 1), (node, pos) => {
    if (node.isText && type.isInSet(node.marks)) {
      start = Math.min(start, pos)
      end = Math.max(end, pos + node.nodeSize)
    }
  })
  editor.view.dispatch(state.tr.removeMark(start, end, type))
}

function toggleHighlight(editor: Editor): void {
  const { selection } = editor.state
  if (selection.empty) {
    if (editor.isActive('highlight')) editor.chain().extendMarkRange('highlight').unsetHighlight().run()
    return
  }
  const anchorMarks = editor.state.doc.resolve(selection.anchor).marks()
  if (anchorMarks.some((m) => m.type.name === 'highlight')) {
    unsetHighlight(editor)
    return
  }
  editor.chain().setHighlight().run()
}

type Menu = 'size' | 'color' | null

/**
 * Room ProseMirror keeps about the caret when it scrolls it into view: the
 * toolbar stays stuck over the top of the scrolled view, so the caret goes
 * below the toolbar rather than below the view's edge, where the toolbar
 * covered it. The toolbar's height is read at each scroll, as it wraps to
 * more rows in a narrow window or at a large font.
 */
function belowToolbar(editor: () => Editor | null, margin: number) {
  const toolbar = () => {
    const dom = editor()?.view.dom
    return dom?.closest('.rte')?.querySelector<HTMLElement>(':scope > .rte-toolbar')?.offsetHeight ?? 0
  }
  return {
    get top() {
      return toolbar() + margin
    },
    right: margin,
    bottom: margin,
    left: margin,
  }
}

function Toolbar({ editor }: { editor: Editor }) {
  const { t } = useTranslation()
  const state = useEditorState({ editor, selector: ({ editor: e }) => toolbarState(e) })
  const [menu, setMenu] = useState<Menu>(null)
  const bar = useRef<HTMLDivElement>(null)
  useSeparatorsAtRowEdges(bar)

  useEffect(() => {
    if (!menu) return
    const onDown = (e: MouseEvent) => {
      if (bar.current && !bar.current.contains(e.target as Node)) setMenu(null)
    }
    document.addEventListener('mousedown', onDown)
    return () => document.removeEventListener('mousedown', onDown)
  }, [menu])

  const run = (f: (e: Editor) => void) => {
    readTypedText(editor.view)
    f(editor)
    editor.view.focus()
  }
  const btn = (title: string, on: boolean, onClick: () => void, label: ReactNode) => (
    <button type="button" className={`rte-btn${on ? ' on' : ''}`} title={title} aria-pressed={on} onClick={onClick}>
      {label}
    </button>
  )

  const bulleted = () =>
    run((e) => {
      if (e.isActive('bulletList', { todo: true })) e.chain().focus().updateAttributes('bulletList', { todo: false }).run()
      else e.chain().focus().toggleBulletList().run()
    })
  const checklist = () =>
    run((e) => {
      if (e.isActive('bulletList', { todo: true })) e.chain().focus().toggleBulletList().run()
      else if (e.isActive('bulletList')) e.chain().focus().updateAttributes('bulletList', { todo: true }).run()
      else e.chain().focus().toggleBulletList().updateAttributes('bulletList', { todo: true }).run()
    })
  const autoColor = () => getComputedStyle(editor.view.dom).color || '#000'

  return (
    <div className="rte-toolbar" ref={bar} onMouseDown={(e) => e.preventDefault()}>
      <div className="rte-menu-wrap">
        {btn(t('editor.font_size'), menu === 'size', () => setMenu((m) => (m === 'size' ? null : 'size')), (
          <>
            <Icon name="textSize" size={15} />
            <Icon name="caret" size={11} />
          </>
        ))}
        {menu === 'size' && (
          <div className="rte-menu rte-sizes" role="menu">
            {editorFontSizes.map((n) => (
              <button
                key={n}
                type="button"
                className="rte-size"
                onClick={() => {
                  run((e) => e.chain().focus().setFontSize(`${n}px`).run())
                  setMenu(null)
                }}
              >
                {n}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className="rte-menu-wrap">
        {btn(t('editor.text_color'), menu === 'color', () => setMenu((m) => (m === 'color' ? null : 'color')), (
          <>
            <b className="rte-a">A</b>
            <Icon name="caret" size={11} />
          </>
        ))}
        {menu === 'color' && (
          <div className="rte-menu rte-colors" role="menu">
            <button
              type="button"
              className="rte-swatch rte-swatch-auto"
              title={t('editor.auto')}
              onClick={() => {
                run((e) => e.chain().focus().setColor(autoColor()).run())
                setMenu(null)
              }}
            >
              A
            </button>
            {editorColors.map((c) => (
              <button
                key={c}
                type="button"
                className="rte-swatch"
                title={c}
                style={{ background: c }}
                onClick={() => {
                  run((e) => e.chain().focus().setColor(c).run())
                  setMenu(null)
                }}
              />
            ))}
          </div>
        )}
      </div>
      <span className="rte-sep" />
      {btn(t('editor.bold'), state.b, () => run((e) => e.chain().focus().toggleBold().run()), <b>B</b>)}
      {btn(t('editor.italic'), state.i, () => run((e) => e.chain().focus().toggleItalic().run()), (
        <i className="rte-italic">I</i>
      ))}
      <span className="rte-sep" />
      {btn(t('editor.heading'), state.h2, () => run((e) => e.chain().focus().toggleHeading({ level: 2 }).run()), 'H2')}
      {btn(t('editor.subheading'), state.h3, () => run((e) => e.chain().focus().toggleHeading({ level: 3 }).run()), 'H3')}
      <span className="rte-sep" />
      {btn(t('editor.bulleted_list'), state.ul, bulleted, <Icon name="listBullet" size={15} />)}
      {btn(t('editor.numbered_list'), state.ol, () => run((e) => e.chain().focus().toggleOrderedList().run()), (
        <Icon name="listNumber" size={15} />
      ))}
      {btn(t('editor.checklist'), state.todo, checklist, <Icon name="listCheck" size={15} />)}
      <span className="rte-sep" />
      {btn(t('editor.quote'), state.quote, () => run((e) => e.chain().focus().toggleBlockquote().run()), (
        <Icon name="quote" size={15} />
      ))}
      {btn(t('editor.highlight'), state.mark, () => run(toggleHighlight), <Icon name="marker" size={15} />)}
      <span className="rte-sep" />
      {btn(t('editor.align_left'), !state.alignCenter && !state.alignRight, () =>
        run((e) => e.chain().focus().setTextAlign('left').run()), <Icon name="alignLeft" size={15} />)}
      {btn(t('editor.align_center'), state.alignCenter, () =>
        run((e) => e.chain().focus().setTextAlign('center').run()), <Icon name="alignCenter" size={15} />)}
      {btn(t('editor.align_right'), state.alignRight, () =>
        run((e) => e.chain().focus().setTextAlign('right').run()), <Icon name="alignRight" size={15} />)}
    </div>
  )
}

// The content is read once, so a host that re-renders with the text the editor
// itself reported (each report does) leaves the editor as it is.
const sameEditorProps = (a: RichTextEditorProps, b: RichTextEditorProps) =>
  a.font === b.font && a.onChange === b.onChange && a.placeholder === b.placeholder && a.readOnly === b.readOnly

export const RichTextEditor = memo(function RichTextEditor({ html, font, onChange, placeholder, readOnly = false }: RichTextEditorProps) {
  const { t } = useTranslation()
  const onChangeRef = useRef(onChange)
  useEffect(() => {
    onChangeRef.current = onChange
  }, [onChange])
  // Read once: the editor is rebuilt (by its key) for other content.
  const [initial] = useState(html)
  const shownPlaceholder = readOnly ? '' : (placeholder ?? t('editor.placeholder'))
  // The editor's own handlers reach the editor through this; set once it exists.
  const editorRef = useRef<Editor | null>(null)
  // The newest document, reported when a burst of changes ends.
  const latest = useRef<PmNode | null>(null)
  const documentHtml = useRef<DocumentHtml | null>(null)
  const [emitter] = useState(
    () =>
      new ChangeEmitter(() => {
        if (latest.current && documentHtml.current) onChangeRef.current(documentHtml.current.of(latest.current))
      }),
  )
  useEffect(() => () => emitter.flush(), [emitter])

  const editor = useEditor({
    extensions: editorExtensions(),
    // The stored content is cleaned and read into the editor's schema in one
    // parse (or taken from the documents of lately opened texts), once the
    // schema exists and before the first document is made, which TipTap's
    // createDocument takes as it is when it is given a ready document.
    onBeforeCreate: ({ editor: e }) => {
      // Installing the node views again once the editor is in its place, for
      // node views drawn by React, which this editor has none of, would give
      // the view new ones and so draw the whole document a second time.
      e.createNodeViews = () => {}
      e.setOptions({ content: openedDocument(e.schema, initial) as unknown as Content })
    },
    editable: !readOnly,
    // Its rules are in ./editor.css: the style element TipTap adds for them
    // with an editor and takes away with the last one made the engine read
    // every style sheet again at each opening (some 9 ms).
    injectCSS: false,
    enableInputRules: false,
    enablePasteRules: false,
    // The delete extension works out after every change, in a task of its
    // own, which ranges were taken out, only to announce them to listeners
    // the editor does not have.
    enableCoreExtensions: { delete: false },
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    editorProps: {
      attributes: { class: 'rte-content', spellcheck: 'false' },
      scrollThreshold: belowToolbar(() => editorRef.current, 0),
      scrollMargin: belowToolbar(() => editorRef.current, 5),
      handleKeyDown: (_view, event) => (editorRef.current ? handleEditorKey(editorRef.current, event) : false),
      // Pasted HTML is taken before ProseMirror parses it for a paste of its
      // own: that parse, thrown away here, cost more than the paste itself
      // (seconds for 200 KB). The prop below still answers pastes made
      // without a paste event.
      handlePaste: (view, event) => pasteForeign(view, event, editorRef.current),
      handleDrop: (view, event, _slice, moved) => {
        if (moved || !view.editable || !editorRef.current || !event.dataTransfer) return false
        if (!event.dataTransfer.types.includes('text/html')) return false
        event.preventDefault()
        const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos
        return insertForeign(editorRef.current, event.dataTransfer, at)
      },
      handleDOMEvents: {
        paste: (view, event) => !view.composing && pasteForeign(view, event, editorRef.current),
        click: (_view, event) => {
          if (!editorRef.current || !toggleCheckAt(editorRef.current, event)) return false
          event.preventDefault()
          return true
        },
      },
    },
    onCreate: ({ editor: e }) => markEmpty(e),
    onUpdate: ({ editor: e, transaction, appendedTransactions }) => {
      markEmpty(e)
      latest.current = e.state.doc
      documentHtml.current ??= new DocumentHtml(e.schema)
      const all = [transaction, ...appendedTransactions]
      // Blocks moved between groups leave the text as it was: nothing to report.
      if (!all.some((tr) => tr.docChanged && !isRegrouping(tr))) return
      // A paste or a drop is an edit of its own, with no keys to wait for.
      if (all.some((tr) => tr.docChanged && isInsert(tr))) emitter.ended()
      else emitter.changed()
    },
    onBlur: () => emitter.flush(),
  })

  // Gone before the editor's content element is: that element's going gives
  // the view other node views, which draws a long document whole, every group
  // at once, only to throw it away (some 400 ms for 200 KB). The change
  // waiting is reported from the document after this (emitter.flush).
  useLayoutEffect(
    () => () => {
      if (!editor) return
      // A key typed a moment ago is still to read into the document that is reported.
      if (!editor.isDestroyed) readTypedText(editor.view)
      editor.destroy()
    },
    [editor],
  )

  useEffect(() => {
    editorRef.current = editor
    if (!editor) return
    editor.view.dom.setAttribute('data-placeholder', shownPlaceholder)
  }, [editor, shownPlaceholder])

  // The blocks of the opened document are serialised ahead, while idle.
  useEffect(() => {
    if (!editor || readOnly) return
    documentHtml.current ??= new DocumentHtml(editor.schema)
    return documentHtml.current.prepare(editor.state.doc)
  }, [editor, readOnly])

  const stack = editorFont(font).stack
  return (
    <div className={`rte${readOnly ? ' rte-readonly' : ''}`} style={stack ? { fontFamily: stack } : undefined}>
      {!readOnly && editor && <Toolbar editor={editor} />}
      <EditorContent editor={editor} className="rte-body" />
    </div>
  )
}, sameEditorProps)
