import { Editor, getSchema } from '@tiptap/core'
import { DOMParser as SchemaParser, type Node as PmNode } from '@tiptap/pm/model'
import { MAX_DEPTH } from './bounds'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { DocumentHtml } from './changes'
import { MAX_BLOCK_BREAKS, MAX_CONTAINER_BLOCKS, openOnStoredContent, parsedDocument, storedDocument } from './content'
import { editorExtensions } from './extensions'
import { toEditorHtml } from './html'
import { GROUP_MAX, groupedDocument, weightOf } from './groups'
import { ownMarkupTree } from './markup'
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
  ['a line break alone between removed elements', '<p>a<img src=x>\n<img src=x>b</p><p>c<!-- x -->\n  <!-- y -->d</p>'],
  ['quotes nested past the bound', `${'<blockquote>'.repeat(100)}<p>in</p>${'</blockquote>'.repeat(100)}<p>after</p>`],
  ['lists nested past the bound', `${'<ul><li>'.repeat(60)}<p>a</p><p>b</p>${'</li></ul>'.repeat(60)}<p>after</p>`],
  ['quotes, tables and cells left open past the bound', `${'<blockquote><table><tr><td>'.repeat(40)}x<p>y</p>z`],
  ['lists left open past the bound', `${'<ul><li>'.repeat(80)}x<br>y`],
  ['spans and divs left open past the bound', `<p>${'<span>'.repeat(100)}a</p>${'<div>'.repeat(100)}b<hr>c`],
  ['nestings past the bound one after another', `${'<ul><li>'.repeat(80)}<p>a</p>${'</li></ul>'.repeat(80)}`.repeat(3) + '<p>after</p>'],
  ['a tag the parser alone places, inside a nesting past the bound', `${'<blockquote>'.repeat(90)}<p>a<dd>b</p>${'</blockquote>'.repeat(90)}<p>after</p>`],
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

  it('reads stored content from its one parse, also where the cleaner took nodes out, and the editor\'s own markup from its text', () => {
    const e = opened('<p>a</p>')
    const parse = vi.spyOn(window.DOMParser.prototype, 'parseFromString')
    try {
      for (const [stored, text, parses] of [
        ['<h2>T</h2><p>a <strong>b</strong></p>', 'Ta b', 0],
        ['<p>a<img src=x>b</p>', 'ab', 1],
        ['<h2 style="text-align: center">T</h2>', 'T', 1],
      ] as const) {
        parse.mockClear()
        expect(storedDocument(e.schema, stored).textContent).toBe(text)
        expect(parse.mock.calls.filter(([html]) => String(html).includes(stored))).toHaveLength(parses)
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

// Text read without the page's parser (true) and text left to it (false):
// either way the document is the one the parser and the cleaner give.
const ownMarkupCases: [string, string, boolean][] = [
  ['references the editor writes', '<p>a &amp; b &gt; c &quot;d&quot; &apos;e&apos; f&nbsp;g &amp;amp; & h &; i&</p>', true],
  ['a "<" once read', '<p>a &lt; b</p>', false],
  ['other references', '<p>&copy;</p><p>&#39;</p>', false],
  ['a reference without its ";"', '<p>&amp b</p>', false],
  ['a reference run into letters', '<p>&ampx;</p>', false],
  ['layout white space anywhere', '<p>a</p>\n<p>b<strong>\n</strong>c</p>\n  <ul>\n  <li><p>d</p></li>\n</ul>\n', true],
  ['white space that stays', '<p>a<strong> </strong>b</p><p>\n\n</p><ul> <li><p>x</p></li>\t</ul>', true],
  ['breaks alone and among text', '<p><br></p><p> <br> </p><p>a<br></p><p><br>a</p><p><strong>a</strong><br>b</p><h3><br></h3><p><em><br></em></p>', true],
  ['runs of breaks and rules',
    '<p><br><br><br></p><p>a<br><br>\n<br>\n  <br> b</p><p><strong>x<br><br></strong><br><em><br></em>y</p><hr><hr><hr><p><br></p>' +
    '<blockquote><hr>\n<hr><p><br><br></p></blockquote><ul><li><p>a<br><br></p></li><li><p>b</p><hr><hr></li></ul><h2><br><br>h</h2>', true],
  ['empty blocks side by side', '<p></p><p></p><h2></h2><h2></h2><blockquote><p></p><p></p></blockquote><ul><li><p></p></li><li><p></p></li></ul><p></p>', true],
  ['checklists and ticks', '<ul class="todo"><li data-checked="true"><p>a</p></li><li><p>b</p><ul class="todo"><li data-checked="true"><p>c</p></li></ul></li></ul><ol><li data-checked="true"><p>d</p></li></ol>', true],
  ['quotes holding blocks', '<blockquote><h2>h</h2><p>q</p><hr><blockquote><p>in</p></blockquote><ol><li><p>1</p></li></ol></blockquote>', true],
  ['text and marks at the top, which the walk leaves to the parser', '<p>a</p>b<strong>c</strong>', false],
  ['deeply nested marks', `<p>${'<strong><em>'.repeat(8)}x${'</em></strong>'.repeat(8)}</p>`, true],
  ['marks nested past the cleaner\'s bound', `<p>${'<strong><em>'.repeat(9)}x${'</em></strong>'.repeat(9)}</p>`, false],
  ['quotes nested to the bound', `${'<blockquote>'.repeat(63)}<p>x</p>${'</blockquote>'.repeat(63)}`, true],
  ['quotes nested past the bound', `${'<blockquote>'.repeat(64)}<p>x<br>y</p><hr>${'</blockquote>'.repeat(64)}`, false],
  ['lists nested past the bound', `${'<ul><li>'.repeat(40)}<p>x</p>${'</li></ul>'.repeat(40)}`, false],
  ['a paragraph left open', '<p>a<p>b</p>', false],
  ['misnested marks', '<p><strong>a<em>b</strong>c</em></p>', false],
  ['a heading closed by another', '<h2>a</h3>', false],
  ['items left open', '<ul><li><p>a</p><li><p>b</p></ul>', false],
  ['an item outside a list', '<li><p>x</p></li>', false],
  ['a list inside text', '<p><ul><li><p>x</p></li></ul></p>', false],
  ['a rule inside text', '<p>a<hr>b</p>', false],
  ['text right inside a list', '<ul>x<li><p>a</p></li></ul>', false],
  ['other attributes and spellings', '<p class="x">a</p>', false],
  ['a checklist class spelled otherwise', '<ul class="todo" ><li><p>a</p></li></ul>', false],
  ['upper case', '<P>a</P>', false],
  ['a self-closed break', '<p>a<br/>b</p>', false],
  ['a comment', '<p>a<!-- c -->b</p>', false],
  ['an end tag alone', '<p>a</p></p>', false],
  ['text before the first tag', ' <p>a</p>', false],
  ['a carriage return', '<p>a\r\nb</p>', false],
  ['spans and styles', '<p><span style="color: #e5484d">a</span></p>', false],
  ['plain text', 'first line\n\n  second & third', true],
  ['plain text with a "<"', 'a <b> c', false],
]

describe('the editor\'s own markup read from its text', () => {
  const schema = getSchema(editorExtensions())
  const read = (html: string) => {
    const tree = ownMarkupTree(html)
    return tree && readCleanedTree(schema, tree)
  }

  it.each(ownMarkupCases)('%s', (_name, stored, own) => {
    const html = toEditorHtml(stored)
    const doc = read(html)
    expect(doc !== null).toBe(own)
    const parsed = parsedDocument(schema, html)
    if (doc) {
      expect(doc.toJSON()).toEqual(parsed.toJSON())
      expect(doc.eq(parsed)).toBe(true)
    }
    expect(storedDocument(schema, stored).eq(groupedDocument(schema, parsed))).toBe(true)
  })

  it('reads what the parser reads from the earlier cases\' markup', () => {
    for (const [, stored] of [...storedCases, ...readerCases]) {
      const html = toEditorHtml(stored)
      const doc = read(html)
      if (doc) expect(doc.toJSON()).toEqual(parsedDocument(schema, html).toJSON())
    }
  })

  it('reads every text made of the editor\'s markup as the parser does', () => {
    let seed = 7
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648
      return seed % n
    }
    const pick = <T,>(xs: readonly T[]) => xs[random(xs.length)]
    const texts = ['a', 'word ', ' two  spaces ', '&amp;', '&nbsp;', '&gt;', '&quot;', '\n', '\n  ', '\t', 'é', '😀', ' ', '&nbsp; &nbsp;']
    const marks = ['strong', 'em', 'mark', 'code', 'b', 'i']
    const inline = (depth: number): string => {
      let out = ''
      for (let k = random(4); k > 0; k--) {
        const r = random(10)
        if (r < 5) out += pick(texts)
        else if (r < 6) out += '<br>'
        else if (depth < 3) {
          const m = pick(marks)
          out += `<${m}>${inline(depth + 1)}</${m}>`
        }
      }
      return out
    }
    const layout = () => pick(['', '', '\n', '\n  '])
    const blocks = (depth: number): string => {
      let out = ''
      for (let k = 1 + random(4); k > 0; k--) {
        const r = random(depth > 2 ? 4 : 8)
        if (r < 2) out += `<p>${inline(0)}</p>`
        else if (r < 3) {
          const h = pick(['h2', 'h3'])
          out += `<${h}>${inline(0)}</${h}>`
        }
        else if (r < 4) out += '<hr>'
        else if (r < 5) out += `<blockquote>${blocks(depth + 1)}</blockquote>`
        else {
          const [open, close] = pick([['<ul>', '</ul>'], ['<ol>', '</ol>'], ['<ul class="todo">', '</ul>']])
          let items = ''
          for (let j = 1 + random(3); j > 0; j--)
            items += `${layout()}<li${random(2) ? ' data-checked="true"' : ''}>${blocks(depth + 1)}</li>`
          out += open + items + layout() + close
        }
        out += layout()
      }
      return out
    }
    for (let i = 0; i < 300; i++) {
      const html = blocks(0)
      const doc = read(html)
      expect(doc, html).not.toBeNull()
      expect((doc as NonNullable<typeof doc>).toJSON(), html).toEqual(parsedDocument(schema, html).toJSON())
    }
  })
})

// Stored content of every shape opens, within the bounds of depth and of
// breaks in a block, keeps its text, and is the document its saved text reads
// back as. (The engine's own stack and its parser's limit of 512 levels are
// met end to end, in the real window; the test document's DOM costs a walk
// up the tree for each insertion, so the nestings here stay some hundreds.)
const shapeCases: [string, string, string][] = [
  ['quotes nested and closed', `${'<blockquote>'.repeat(1500)}<p>deep</p>${'</blockquote>'.repeat(1500)}<p>after</p>`, 'deepafter'],
  ['lists nested and closed', `${'<ul><li>'.repeat(800)}<p>deep</p>${'</li></ul>'.repeat(800)}<p>after</p>`, 'deepafter'],
  ['quotes, tables and cells left open', `${'<blockquote><table><tr><td>'.repeat(300)}deep`, 'deep'],
  ['lists left open', `${'<ul><li>'.repeat(1000)}deep`, 'deep'],
  ['spans left open', `<p>${'<span>'.repeat(1500)}deep</p>`, 'deep'],
  ['a run of breaks', `<p>a${'<br>'.repeat(20000)}b</p>`, 'ab'],
  ['lines apart by breaks, in a heading and an item', `<h2>${'x<br>'.repeat(700)}</h2><ul><li><p>${'<br>y'.repeat(700)}</p></li></ul>`, `${'x'.repeat(700)}${'y'.repeat(700)}`],
  ['breaks left after a cut', `<p>${'<br>'.repeat(2 * 128 + 1)}</p><p>${'<br>'.repeat(3 * 128)}</p>`, ''],
  ['rules', '<hr>'.repeat(20000), ''],
  ['a quote holding a run of breaks', `<blockquote><p>a${'<br>'.repeat(20000)}b</p></blockquote>`, 'ab'],
  ['a quote holding many lines', `<blockquote>${'<p>q</p>'.repeat(3000)}</blockquote>`, 'q'.repeat(3000)],
  ['a checklist of many items', `<ul class="todo">${'<li data-checked="true"><p>t</p></li>'.repeat(3000)}</ul>`, 't'.repeat(3000)],
  ['a quote in a quote holding many lines', `<blockquote><p>a</p><blockquote>${'<p>q</p>'.repeat(2000)}</blockquote><p>b</p></blockquote>`, `a${'q'.repeat(2000)}b`],
]

describe('stored content of any shape', () => {
  const schema = getSchema(editorExtensions())
  /**
   * The deepest node, the most breaks a block of text holds and the most a
   * quote or bullet list of more than one block holds (an item holding a
   * long text is one), walked without a call a level.
   */
  const extent = (doc: PmNode) => {
    let depth = 0
    let breaks = 0
    let held = 0
    const stack: [PmNode, number][] = [[doc, 0]]
    while (stack.length) {
      const [node, d] = stack.pop() as [PmNode, number]
      depth = Math.max(depth, d)
      if ((node.type.name === 'blockquote' || node.type.name === 'bulletList') && node.childCount > 1) held = Math.max(held, weightOf(node))
      if (node.isTextblock) {
        let n = 0
        node.forEach((child) => {
          if (child.type.name === 'hardBreak') n++
        })
        breaks = Math.max(breaks, n)
      } else node.forEach((child) => stack.push([child, d + 1]))
    }
    return { depth, breaks, held }
  }

  it.each(shapeCases)('%s', (_name, stored, text) => {
    const doc = storedDocument(schema, stored)
    const { depth, breaks, held } = extent(doc)
    // The deepest element's text goes into a paragraph of its own.
    expect(depth).toBeLessThanOrEqual(MAX_DEPTH + 1)
    expect(breaks).toBeLessThanOrEqual(MAX_BLOCK_BREAKS)
    expect(held).toBeLessThanOrEqual(MAX_CONTAINER_BLOCKS)
    expect(doc.textContent.replace(/\s/g, '')).toBe(text)
    const saved = new DocumentHtml(schema).of(doc)
    expect(storedDocument(schema, saved).eq(doc)).toBe(true)
  })

  // Up to the bound a quote or a list opens as it is stored; past it, in
  // consecutive ones of its kind, its blocks in order and its attributes kept.
  it.each([
    ['a quote at the bound', `<blockquote>${'<p>q</p>'.repeat(MAX_CONTAINER_BLOCKS)}</blockquote>`, 1],
    ['a list at the bound', `<ul>${'<li><p>i</p></li>'.repeat(MAX_CONTAINER_BLOCKS)}</ul>`, 1],
    ['a numbered list past the bound', `<ol>${'<li><p>i</p></li>'.repeat(1000)}</ol>`, 1],
    ['a quote past the bound', `<blockquote>${'<p>q</p>'.repeat(1000)}</blockquote>`, 16],
    ['a checklist past the bound', `<ul class="todo">${'<li data-checked="true"><p>t</p></li>'.repeat(1000)}</ul>`, 16],
  ])('%s', (_name, stored, containers) => {
    const read = parsedDocument(schema, toEditorHtml(stored))
    const doc = storedDocument(schema, stored)
    const top: PmNode[] = []
    doc.forEach((child) => (child.type.name === 'blockGroup' ? child.forEach((b) => top.push(b)) : top.push(child)))
    expect(top).toHaveLength(containers)
    const whole = read.child(0)
    for (const part of top) {
      expect(part.type).toBe(whole.type)
      expect(part.attrs).toEqual(whole.attrs)
    }
    expect(top.flatMap((part) => part.content.content).map((b) => b.toJSON())).toEqual(whole.content.content.map((b) => b.toJSON()))
    if (containers === 1) expect(top[0].eq(whole)).toBe(true)
    // A group of several holds a few dozen lines, counted inside the quotes and lists too.
    doc.forEach((group) => {
      let lines = 0
      group.descendants((node) => {
        if (node.isTextblock) lines++
        return !node.isTextblock
      })
      if (group.type.name === 'blockGroup' && group.childCount > 1) expect(lines).toBeLessThanOrEqual(2 * GROUP_MAX)
    })
  })

  it('are drawn, edited and saved in the editor', () => {
    for (const [, stored] of shapeCases) {
      const e = opened(stored)
      e.commands.insertContent('X')
      expect(e.getHTML()).toContain('X')
      e.destroy()
      editor = null
    }
  })

  // A colour comes back in the form the page writes it in (rgb()), the same colour: those cases are left out.
  const uncoloured = [...storedCases, ...readerCases.map(([name, html]) => [name, html])].filter(([, html]) => !html.includes('color:'))
  it.each(uncoloured)('%s: the document its saved text reads back as', (_name, stored) => {
    const doc = storedDocument(schema, stored)
    expect(storedDocument(schema, new DocumentHtml(schema).of(doc)).toJSON()).toEqual(doc.toJSON())
  })
})
