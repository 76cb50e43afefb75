import { Editor, getSchema } from '@tiptap/core'
import { DOMParser as SchemaParser } from '@tiptap/pm/model'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { openOnStoredContent, storedDocument } from './content'
import { editorExtensions } from './extensions'
import { toEditorHtml } from './html'
import { readCleanedTree } from './reader'
import { sanitizePastedHtml, sanitizeStoredHtml, sanitizeStoredTree } from './sanitize'

let editor: Editor | null = null
afterEach(() => {
  editor?.destroy()
  editor = null
})

/** An editor opened on stored content the way the rich-text editor opens it, caret at the end. */
function opened(stored: string): Editor {
  editor = new Editor({
    extensions: editorExtensions(),
    onBeforeCreate: openOnStoredContent(stored),
  })
  editor.commands.focus('end')
  return editor
}

/** The document of an editor given the cleaned text of stored content, as the editor read it before it took the tree. */
function fromCleanedText(stored: string): Editor {
  return new Editor({ extensions: editorExtensions(), content: sanitizeStoredHtml(toEditorHtml(stored)) })
}

// The editor's first document is the one its cleaned text gives: for what the
// editor writes, older markup, white space between tags, hostile content and
// nestings that only taking nodes out can make.
const storedCases: [string, string][] = [
  ['empty', ''],
  ['plain text lines', 'first\n\n  <b>not a tag</b> & more\nlast'],
  ['the editor\'s own markup',
    '<h2 style="text-align: center">T</h2><p><strong>b</strong> <em>i</em> <mark>m</mark> <code>c</code> ' +
    '<span style="color: #3e63dd; font-size: 18px">s</span></p><blockquote><p>q<br>r</p></blockquote>' +
    '<ul class="todo"><li data-checked="true"><p>done</p></li><li><p>open</p></li></ul><ol><li><p>1</p></li></ol><hr><p></p>'],
  ['the editor\'s own markup without styles',
    '<h2>T</h2><p><strong>b</strong> <em>i</em> <mark>m</mark> <code>c</code></p><blockquote><p>q<br>r</p></blockquote>' +
    '<ul class="todo"><li data-checked="true"><p>done</p></li><li><p>open</p></li></ul><ol><li><p>1</p></li></ol><hr><p></p><p><br></p>'],
  ['older markup', '<div>a<font color="red">b</font><b>c</b><i>d</i></div><h1>one</h1><h5>five</h5><p><br></p><div><br></div>'],
  ['white space between tags', '\n  <p>a</p>\n<p> b </p>\n  \n<ul>\n  <li>c</li>\n</ul>\n'],
  ['entities and characters', '<p>&lt;script&gt; &amp; &quot;q&quot; &nbsp; &#x1F600; é\r\nx</p>'],
  ['styles kept and dropped', '<p style="color: red; position: fixed">a</p><span style="font-size: 99999px">b</span><p style="text-align: right">c</p>'],
  ['classes and ticks', '<ul class="todo evil"><li data-checked="x">t</li></ul><p class="big" data-checked="true">q</p><ol class="todo"><li data-checked>n</li></ol>'],
  ['misnested formatting', '<p><b>1<p>2</b>3</p><i><div>4</div></i><p><em>5<strong>6</em>7</strong></p>'],
  ['blocks inside inline and heading', '<span><div>a</div></span><h2><div><h3>b</h3></div></h2><li>loose</li><ul><li>x<li>y</ul>'],
  ['head elements first', '<meta charset="x"><title>t</title><style>p{}</style><p>body</p>'],
  ['body and html tags', '<html><body onload="x()"><p>a</p></body></html><p>b</p>'],
  ['a heading nested through a dropped element', '<h2><u><h3>x</h3></u></h2><p>after</p>'],
  ['dropped wholly between texts', '<p>a<img src=x onerror="window.__pwned=1">b<button>c</button>d</p>'],
  ['links and unknown tags', '<p><a href="javascript:x">l</a><u>u</u><s>s</s><sup>2</sup></p><section><p>in</p></section>'],
  ['the is attribute', '<p is="x-y">a</p><span is="z">b</span>'],
  ['comments', '<p>a<!-- c --><!-- <p>no</p> -->b</p>'],
  ['svg and math', '<p>k</p><svg><text>no</text></svg><math><mi>m</mi></math><p>after</p>'],
  ['scripts', '<p>x</p><script>window.__pwned=1</script><noscript><p>n</p></noscript><template><p>t</p></template>'],
]

// The markup the one-walk reader takes itself (true), with the white space
// and nestings it meets, and some it leaves to ProseMirror's reader (false).
const readerCases: [string, string, boolean][] = [
  ['blocks and marks', '<h2>T</h2><p>a <strong>b</strong> <em>i</em> <mark>m</mark> <code>c</code></p><hr><p></p>', true],
  ['older headings and marks', '<h1>1</h1><h4>4</h4><h6>6</h6><p><b>b</b><i>i</i><span>s</span><font>f</font></p>', true],
  ['nested marks and their order', '<p><mark><strong>a<em>b</em></strong></mark><em><strong>c</strong></em><code><b>d</b></code></p>', true],
  ['text nodes that join', '<p>a<span>b</span><font>c</font><strong>d</strong><b>e</b></p>', true],
  ['breaks', '<p><br></p><p> <br> </p><p>a<br>b</p><p>a<br></p><p><br>a</p><p><br><br></p><h3><br></h3>', true],
  ['white space at edges and between', '<p>  a  </p><p> a <b> b </b> c </p><p>a <b>\n b</b></p><p>a<br> b</p><p>\t</p><p>a\f \r\nb\f</p>', true],
  ['white space between blocks', '\n  <p>a</p>\n<p>b</p>\t \n<ul>\n  <li><p>c</p></li>\n</ul>\n', true],
  ['non-breaking and other spaces', '<p>&nbsp;a&nbsp;&nbsp;b&nbsp;</p><p>\u2003x\u00a0</p>', true],
  ['runs of spaces as the editor writes them',
    '<p>&nbsp; &nbsp; indented &nbsp;twice end&nbsp;</p><p>x&nbsp;<br>&nbsp; y</p><p><strong>a&nbsp;</strong> <em>&nbsp;b</em>&nbsp;</p>', true],
  ['lists and checklists', '<ul class="todo"><li data-checked="true"><p>done</p></li><li><p>open</p></li></ul><ol><li><p>1</p><ul><li><p>1a</p></li></ul></li></ol>', true],
  ['a quote', '<blockquote><p>q<br>r</p><ul><li><p>x</p></li></ul></blockquote><blockquote></blockquote>', true],
  ['empty items', '<ul><li></li><li><p></p></li></ul>', true],
  ['a tick outside a checklist', '<ul><li data-checked="true"><p>x</p></li></ul>', true],
  ['a long note', '<h2>Long</h2>' + Array.from({ length: 300 }, (_, i) => `<p>Line ${i}: <strong>b</strong> <mark>m</mark> text</p>`).join(''), true],
  ['items without paragraphs', '<ul><li>loose</li></ul>', false],
  ['a list right inside a list', '<ul><li><p>a</p></li><ul><li><p>b</p></li></ul></ul>', false],
  ['styles', '<p style="text-align: center">c</p><p><span style="color: #e5484d">d</span></p>', false],
  ['text between blocks', '<p>a</p>b<p>c</p>', false],
  ['inline content at the top', '<strong>a</strong><p>b</p>', false],
  ['a block inside text', '<h2><div>a</div></h2>', false],
  ['a div', '<div>a</div><div><br></div>', false],
  ['a heading in an item', '<ul><li><h2>a</h2></li></ul>', false],
  ['a rule inside text', '<p>a<hr>b</p>', false],
]

describe('the one-walk reading of a cleaned tree', () => {
  const schema = getSchema(editorExtensions())
  it.each(readerCases)('%s', (_name, html, read) => {
    const doc = readCleanedTree(schema, sanitizeStoredTree(html) as HTMLElement)
    expect(doc !== null).toBe(read)
    const expected = SchemaParser.fromSchema(schema).parse(sanitizeStoredTree(html) as HTMLElement)
    if (doc) {
      expect(doc.toJSON()).toEqual(expected.toJSON())
      expect(doc.eq(expected)).toBe(true)
    }
  })

  it('leaves the tree as it was, also where it leaves it to ProseMirror\'s reader', () => {
    for (const [, html] of readerCases) {
      const tree = sanitizeStoredTree(html) as HTMLElement
      const before = tree.innerHTML
      readCleanedTree(schema, tree)
      expect(tree.innerHTML).toBe(before)
    }
  })
})

describe('stored content read by the editor', () => {
  it.each([
    // An empty line kept open by a break is an empty block: typing there is the whole content.
    ['', '<p>First line</p>'],
    ['<p><br></p>', '<p>First line</p>'],
    ['<p> <br> </p>', '<p>First line</p>'],
    ['<h2><br></h2>', '<h2>First line</h2>'],
    ['<ul><li><br></li></ul>', '<ul><li><p>First line</p></li></ul>'],
    ['a\n\nb', '<p>a</p><p></p><p>bFirst line</p>'],
    // Older content that already starts with the break keeps it and its text.
    ['<p><br>Old text</p>', '<p><br>Old textFirst line</p>'],
    // A break between or after text is a real line break.
    ['<p>a<br>b</p>', '<p>a<br>bFirst line</p>'],
    ['<p>a<br></p>', '<p>a<br>First line</p>'],
  ])('%j, then typing', (stored, expected) => {
    const e = opened(stored)
    e.commands.insertContent('First line')
    expect(e.getHTML()).toBe(expected)
  })

  it('a paste into a new note is the whole content', () => {
    const e = opened('')
    e.commands.insertContent(sanitizePastedHtml('<p>Pasted <b>text</b></p>'))
    expect(e.getHTML()).toBe('<p>Pasted <strong>text</strong></p>')
  })

  it.each(storedCases)('%s: the document the cleaned text gives', (_name, stored) => {
    const w = window as unknown as { __pwned?: number }
    delete w.__pwned
    const before = fromCleanedText(stored)
    try {
      const e = opened(stored)
      expect(e.state.doc.toJSON()).toEqual(before.state.doc.toJSON())
      expect(e.getHTML()).toBe(before.getHTML())
    } finally {
      before.destroy()
    }
    expect(w.__pwned).toBeUndefined()
  })

  it('reads stored content from its one parse, also where the cleaner took nodes out', () => {
    const e = opened('<p>a</p>')
    const parse = vi.spyOn(window.DOMParser.prototype, 'parseFromString')
    try {
      for (const [stored, text] of [['<h2>T</h2><p>a <strong>b</strong></p>', 'Ta b'], ['<p>a<img src=x>b</p>', 'ab']]) {
        parse.mockClear()
        expect(storedDocument(e.schema, stored).textContent).toBe(text)
        expect(parse.mock.calls.filter(([html]) => String(html).includes(stored))).toHaveLength(1)
      }
    } finally {
      parse.mockRestore()
    }
  })

  it('reads a nesting only taking nodes out makes as the cleaned tree holds it', () => {
    // Parsed again, its text would end in an empty paragraph of the outer one's end tag.
    const e = opened('<p><table><tr><td><p>x</p></td></tr></table>y</p>')
    expect(e.getHTML()).toBe('<p></p><p>x</p><p>y</p>')
  })

  it('an empty note is shown as empty', () => {
    const e = opened('')
    expect(e.state.doc.textContent).toBe('')
    expect(e.getHTML()).toBe('<p></p>')
  })
})
