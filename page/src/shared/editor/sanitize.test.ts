import { describe, expect, it } from 'vitest'
import { filterStyle, sanitizePastedHtml, sanitizeStoredHtml, sanitizeStoredTree, storedTreeKeptWhole } from './sanitize'

// Hostile stored fragments: the visible text stays, the active part goes.
const hostile: { name: string; html: string; keeps: string[]; drops: RegExp[] }[] = [
  { name: 'img onerror', html: '<p>hi<img src=x onerror="window.__pwned=1"></p>', keeps: ['hi'], drops: [/<img/i, /onerror/i] },
  { name: 'svg onload', html: '<p>a</p><svg onload="alert(1)"><text>svgtext</text></svg><p>b</p>', keeps: ['a', 'b'], drops: [/svg/i, /onload/i, /svgtext/] },
  { name: 'javascript link', html: '<p><a href="javascript:alert(1)">click</a></p>', keeps: ['click'], drops: [/href/i, /javascript/i, /<a/i] },
  { name: 'data link', html: '<p><a href="data:text/html,x">d</a></p>', keeps: ['d'], drops: [/data:/i] },
  { name: 'script', html: '<p>x</p><script>window.__pwned=1</script>', keeps: ['x'], drops: [/script/i, /__pwned/] },
  { name: 'iframe', html: '<p>y</p><iframe src="https://e.example"></iframe>', keeps: ['y'], drops: [/iframe/i] },
  { name: 'object and embed', html: '<object data="x.swf"><embed src="x"></object><p>z</p>', keeps: ['z'], drops: [/object|embed/i] },
  { name: 'form', html: '<form action="/x"><input value="v"><p>in form</p></form>', keeps: ['in form'], drops: [/<form|<input/i] },
  { name: 'style url', html: '<p style="background:url(javascript:x); color: #e5484d">c</p>', keeps: ['c', 'color: #e5484d'], drops: [/url/i] },
  { name: 'style expression', html: '<span style="width: expression(alert(1))">e</span>', keeps: ['e'], drops: [/expression/i, /style/i] },
  { name: 'on handler on allowed tag', html: '<p onclick="x()" onmouseover="y()">p</p>', keeps: ['p'], drops: [/on\w+=/i] },
  { name: 'nested', html: '<div><span><b onmouseover="x"><i>deep<img src=1 onerror=x></i></b></span></div>', keeps: ['deep'], drops: [/onerror|onmouseover|<img/i] },
  { name: 'malformed', html: '<p>ok<scr<script>ipt>bad()</script></p><img src="x"onerror=alert(1)//', keeps: ['ok'], drops: [/<script/i, /onerror/i, /<img/i] },
  { name: 'style element', html: '<style>p{background:url(x)}</style><p>s</p>', keeps: ['s'], drops: [/<style/i, /url/i] },
  { name: 'class other than todo', html: '<ul class="todo evil"><li data-checked="x">t</li></ul><p class="big">q</p>', keeps: ['<ul class="todo">', 'data-checked="true"', 'q'], drops: [/evil|big/] },
  { name: 'mathml', html: '<math><mi xlink:href="javascript:x">m</mi></math><p>k</p>', keeps: ['k'], drops: [/math|xlink|javascript/i] },
]

describe('sanitizeStoredHtml', () => {
  it.each(hostile)('$name', ({ html, keeps, drops }) => {
    const out = sanitizeStoredHtml(html)
    for (const k of keeps) expect(out).toContain(k)
    for (const d of drops) expect(out).not.toMatch(d)
  })

  it('keeps what the editor writes unchanged', () => {
    const html =
      '<h2 style="text-align: center">T</h2><p><strong>b</strong> <em>i</em> <mark>m</mark> <code>c</code> ' +
      '<span style="color: #3e63dd; font-size: 18px">s</span></p><blockquote><p>q</p></blockquote>' +
      '<ul class="todo"><li data-checked="true"><p>done</p></li><li><p>open</p></li></ul><ol><li><p>1</p></li></ol><hr>'
    expect(sanitizeStoredHtml(html)).toBe(html)
  })

  it('never runs a payload while cleaning', () => {
    const w = window as unknown as { __pwned?: number }
    delete w.__pwned
    sanitizeStoredHtml('<img src=x onerror="window.__pwned=1"><svg><script>window.__pwned=1</script></svg>')
    expect(w.__pwned).toBeUndefined()
  })
})

// Content taken as the cleaner's result without its walk (true) or left to
// the cleaner (false); a tree taken so is always the very one the cleaner gives.
const keptWhole: [string, string, boolean][] = [
  ['the editor\'s markup',
    '<h2 style="text-align: center">T</h2><p><strong>b</strong> <em>i</em> <mark>m</mark> <code>c</code> ' +
    '<span style="color: #3e63dd; font-size: 18px">s</span></p><blockquote><p>q<br>r</p></blockquote>' +
    '<ul class="todo"><li data-checked="true"><p>done</p></li><li><p>open</p></li></ul><ol><li><p>1</p></li></ol><hr><p></p>', true],
  ['every stored tag', '<h1>1</h1><h3>3</h3><h4>4</h4><h5>5</h5><h6>6</h6><div><b>b</b><i>i</i><font>f</font><span>s</span></div>', true],
  ['leading white space and entities', '\n  <p>&amp; &gt; &nbsp; é</p>\n', true],
  ['head elements, which the cleaner never walks', '<meta charset="x"><title>t</title><p>body</p>', true],
  ['attributes of the body', '<html><body onload="x()"><p>a</p></body></html>', true],
  ['text with a "<"', '<p>a &lt;b&gt; c</p>', false],
  ['a style the cleaner rewrites', '<p style="color:red">a</p>', false],
  ['a style with space around it', '<p style=" color: red">a</p>', false],
  ['a style the cleaner drops', '<p style="position: fixed">a</p>', false],
  ['an empty style', '<p style="">a</p>', false],
  ['a class other than todo', '<ul class="todo evil"><li>a</li></ul>', false],
  ['todo on a numbered list', '<ol class="todo"><li>a</li></ol>', false],
  ['a tick the cleaner rewrites', '<ul class="todo"><li data-checked="">a</li></ul>', false],
  ['a tick outside a list', '<p data-checked="true">a</p>', false],
  ['an attribute the cleaner drops', '<p onclick="x()">a</p>', false],
  ['an old font colour', '<font color="red">a</font>', false],
  ['a comment', '<p>a<!-- c -->b</p>', false],
  ['a tag the cleaner unwraps', '<p><u>u</u></p>', false],
  ['a tag dropped with its content', '<p>a<img src=x onerror="window.__pwned=1">b</p>', false],
  ['svg', '<svg><font>f</font></svg>', false],
  ['a frameset, which leaves no body', '<frameset><frame src="x"></frameset>', false],
]

describe('sanitizeStoredTree', () => {
  it.each(keptWhole)('%s', (_name, html, whole) => {
    const w = window as unknown as { __pwned?: number }
    delete w.__pwned
    const tree = storedTreeKeptWhole(html)
    expect(tree !== null).toBe(whole)
    if (tree) {
      expect(tree.innerHTML).toBe(sanitizeStoredHtml(html))
      expect(tree.getAttributeNames()).toEqual([])
      expect(sanitizeStoredTree(html)?.innerHTML).toBe(tree.innerHTML)
    }
    expect(w.__pwned).toBeUndefined()
  })
})

describe('filterStyle', () => {
  it.each([
    ['color: red; font-size: 18px; text-align: right', 'color: red; font-size: 18px; text-align: right'],
    ['color: rgb(1, 2, 3)', 'color: rgb(1, 2, 3)'],
    ['color: rgb(1,2,3) url(x)', ''],
    ['position: fixed; top: 0', ''],
    ['font-size: 99999px', ''],
    ['color: red\\;', ''],
  ])('%j', (input, expected) => expect(filterStyle(input)).toBe(expected))
})

describe('sanitizePastedHtml', () => {
  it.each([
    [
      'heading, paragraph with bold and styled span, script',
      '<h1>T</h1><p>x<b>y</b><span style="color:red">z</span></p><script>window.__pwned=1</script>',
      '<h2>T</h2><p>x<strong>y</strong>z</p>',
    ],
    ['table cells', '<table><tr><td>a</td><td> </td><td>b</td></tr></table>', '<p>a</p><p>b</p>'],
    ['only an image', '<img src="x.png">', ''],
    ['inline only, no block', 'a <i>b</i>', 'a <em>b</em>'],
    ['checklist keeps its class and ticks', '<ul class="todo"><li data-checked>d</li><li>o</li></ul>', '<ul class="todo"><li data-checked="true">d</li><li>o</li></ul>'],
    ['plain list drops attributes', '<ol start="3"><li data-checked="true" class="x">a</li><p>no</p></ol>', '<ol><li>a</li></ol>'],
    ['h4 to h3, blockquote stays', '<h4> four </h4><blockquote>q</blockquote>', '<h3>four</h3><blockquote>q</blockquote>'],
    ['hr and br edges', '<p><br>a<br></p><hr><div>b&nbsp;c</div>', '<p>a</p><hr><p>b c</p>'],
    ['empty bold unwrapped', '<p><b> </b>x</p>', '<p>x</p>'],
    ['links and text escaped', '<p><a href="javascript:x">&lt;tag&gt;</a></p>', '<p>&lt;tag&gt;</p>'],
    ['heading inside a list item flattens', '<ul><li>a<h2>b</h2></li></ul>', '<p>a</p><h2>b</h2><ul><li></li></ul>'],
    ['svg and its text dropped', '<p>k</p><svg><text>no</text></svg>', '<p>k</p>'],
  ])('%s', (_name, input, expected) => expect(sanitizePastedHtml(input)).toBe(expected))
})
