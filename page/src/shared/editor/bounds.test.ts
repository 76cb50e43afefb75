import { describe, expect, it } from 'vitest'
import { boundedMarkup, flattenFormattingPast, flattenPastDepth, MAX_DEPTH, MAX_OPEN_ELEMENTS, MAX_OPEN_FORMATTING } from './bounds'
import { sanitizeStoredHtml, sanitizeStoredTree } from './sanitize'

const K = 150
const FORMATTING = ['a', 'b', 'big', 'code', 'em', 'font', 'i', 'nobr', 's', 'small', 'strike', 'strong', 'tt', 'u']
const colour = (i: number) => `#${((i * 2654435761) % 0xffffff).toString(16).padStart(6, '0')}`
const paragraphs = Array.from({ length: K }, (_, i) => `<p>line ${i}</p>`).join('')

// Notes whose first paragraph leaves hundreds of formatting elements open
// before hundreds of paragraphs, each in a way the scan before the parse must
// read as the parser does: unbounded, the parser would build each of them
// again in every later paragraph.
const hostile: [string, string, (i: number) => string][] = [
  ['unclosed bold in colours', '', (i) => `<b style="color:${colour(i)}">`],
  ['every formatting tag in turn', '', (i) => `<${FORMATTING[i % FORMATTING.length]} title="${i}">`],
  ['quoted, unquoted and quoted ">"', '', (i) => [`<i title='${i}>'>`, `<u title=${i}>`, `<s title="${i}>">`][i % 3]],
  ['an attribute named by "=" and a quote', '', (i) => `<b ="${i} >`],
  ['self-closing syntax, which opens them all the same', '', (i) => `<em title="${i}"/>`],
  ['end tags inside a comment and a text area', '', (i) => `<s title="${i}"><!-- </s> --><textarea></s></textarea>`],
  ['end tags with a Kelvin sign for the k', '', (i) => `<strike title="${i}"></stri\u212Ae>`],
  ['end tags inside a table cell', '', (i) => `<em title="${i}"><table><tr><td></em></td></tr></table>`],
  ['a style inside svg, which is no style', '<svg><style>', (i) => `<b title="${i}">`],
  ['a title inside a select, which is none', '<select><title></select>', (i) => `<i title="${i}">`],
  ['tags that would join where one is taken out', '', (i) => `<<b title="x${i}">b title="${i}">`],
]

const elements = (tree: Element) => tree.getElementsByTagName('*').length
const tagsIn = (html: string) => (html.match(/</g) ?? []).length

describe('stored content that leaves formatting open', () => {
  it.each(hostile)('%s', (_name, prefix, open) => {
    const html = `${prefix}<p>${Array.from({ length: K }, (_, i) => open(i)).join('')}first</p>${paragraphs}`
    // The parser builds what the markup spells out and the formatting left
    // open (up to the bound) again in each paragraph, not each of the
    // hundreds in every paragraph (some 22,000 elements here).
    const parsed = new DOMParser().parseFromString(boundedMarkup(html).markup, 'text/html').body
    expect(elements(parsed)).toBeLessThan(tagsIn(html) + (MAX_OPEN_FORMATTING + 1) * (K + 1))
    // The cleaned tree holds at most a few times the elements the markup spells out.
    const tree = sanitizeStoredTree(html)
    expect(elements(tree)).toBeLessThan(3 * tagsIn(html) + 300)
    // Every line is there, in its order.
    const text = tree.textContent ?? ''
    let at = 0
    for (let i = 0; i < K; i++) {
      const found = text.indexOf(`line ${i}`, at)
      expect(found, `line ${i}`).toBeGreaterThanOrEqual(at)
      at = found
    }
  })

  it('keeps formatting up to the bound and drops what is opened past it', () => {
    const html = Array.from({ length: MAX_OPEN_FORMATTING + 4 }, (_, i) => `<b title="${i}">`).join('') + 'deep'
    expect((boundedMarkup(html).markup.match(/<b /g) ?? []).length).toBe(MAX_OPEN_FORMATTING)
    const tree = sanitizeStoredTree(html)
    expect(tree.getElementsByTagName('b')).toHaveLength(MAX_OPEN_FORMATTING)
    expect(tree.textContent).toBe('deep')
  })
})

// Markup the bounds leave exactly as it is: what the editor writes and older
// markup, however long, and tags the tokenizer reads as text.
const withinBounds: [string, string][] = [
  ['the editor\'s markup, long', Array.from({ length: 2000 }, (_, i) =>
    `<p><strong><em><code>${i}</code></em></strong> <mark>m</mark> <span style="color: #3e63dd">s</span></p>`).join('')],
  ['nesting up to the bound', `<p>${'<b><i>'.repeat(MAX_OPEN_FORMATTING / 2)}x${'</i></b>'.repeat(MAX_OPEN_FORMATTING / 2)}</p>`],
  ['formatting around many blocks', `<b>${'<p>bold</p>'.repeat(500)}</b><p>after</p>`],
  ['closed formatting, many times over', '<p>' + '<font color="red">r</font><u>u</u><a>a</a>'.repeat(2000) + '</p>'],
  ['start tags inside comments, text areas and titles', '<!-- <b><b><b> -->' + '<textarea><b><b><b></textarea><title><i><i></title>'.repeat(50) + '<p>x</p>'],
  ['a "<" that starts no tag', '<p>a < b, 3<4, <3 and </ no tag</p>'],
]

describe('markup within the bounds', () => {
  it.each(withinBounds)('%s', (_name, html) => {
    expect(boundedMarkup(html).markup).toBe(html)
  })
})

// The elements inside which the tokenizer reads by where they stand are taken
// out whole before the parse, as the cleaner drops them; what comes after them
// is read as the parser reads it.
const takenOut: [string, string, string][] = [
  ['a script and its text', '<p>a</p><script>if (a < b) x("</p>")</script><p>b</p>', '<p>a</p><p>b</p>'],
  ['a noscript', '<p>a</p><noscript><p>n</p></noscript><p>b</p>', '<p>a</p><p>b</p>'],
  ['svg, up to its end', '<p>a</p><svg><text>t</text><svg><g></g></svg><style>s</style></svg><p>b</p>', '<p>a</p><p>b</p>'],
  ['svg, up to a tag that ends it', '<p>a</p><svg><style><b>x</b></style><p>after</p>', '<p>a</p><b>x</b><p>after</p>'],
  ['math', '<p>a<math><mi>m</mi></math>b</p>', '<p>ab</p>'],
  ['a select and its options', '<p>a</p><select><option>o</option></select><p>b</p>', '<p>a</p><p>b</p>'],
]

describe('elements taken out before the parse', () => {
  it.each(takenOut)('%s', (_name, html, cleaned) => {
    expect(sanitizeStoredHtml(html)).toBe(cleaned)
    expect(sanitizeStoredTree(html).innerHTML).toBe(cleaned)
  })
})

// Text that leaves the parser thousands of elements open, which it would look
// through at each later start tag: what is opened past the bound goes with
// its end tag, the text stays in its order; what the parser closes of its own
// accord, or what is closed, keeps its tags.
describe('stored content that leaves elements open past the bound', () => {
  const N = MAX_OPEN_ELEMENTS + 500
  const starts = (markup: string, tag: string) => (markup.match(new RegExp(`<${tag}>`, 'g')) ?? []).length
  it.each([
    ['quotes nested and closed', `${'<blockquote>'.repeat(N)}<p>deep</p>${'</blockquote>'.repeat(N)}<p>after</p>`, 'blockquote', MAX_OPEN_ELEMENTS, MAX_DEPTH],
    ['lists left open', `${'<ul><li>'.repeat(N)}deep`, 'ul', MAX_OPEN_ELEMENTS / 2, MAX_DEPTH / 2],
    ['divs and spans left open', `${'<div><span>'.repeat(N)}deep`, 'span', MAX_OPEN_ELEMENTS / 2, MAX_DEPTH / 2],
  ])('%s', (_name, html, tag, kept, keptWithinDepth) => {
    // Bounding what is left open, and, where the scan follows the parser's tree, its depth.
    for (const [pastDepth, count] of [[false, kept], [true, keptWithinDepth]] as const) {
      const { markup } = boundedMarkup(html, pastDepth)
      expect(starts(markup, tag)).toBe(count)
      // A run of dropped tags leaves one node in the parse, not one for each, for the cleaner and the flattening to walk.
      const parsed = new DOMParser().parseFromString(markup, 'text/html').body
      const walker = parsed.ownerDocument.createTreeWalker(parsed, NodeFilter.SHOW_COMMENT | NodeFilter.SHOW_TEXT)
      let besides = 0
      while (walker.nextNode()) besides++
      expect(besides).toBeLessThan(8)
      if (html.includes(`</${tag}>`)) expect((markup.match(new RegExp(`</${tag}>`, 'g')) ?? []).length).toBe(count)
    }
    const tree = sanitizeStoredTree(html)
    expect((tree.textContent ?? '').replace(/\s/g, '')).toBe(html.includes('after') ? 'deepafter' : 'deep')
    // What follows the deep part stands where it stood: at the top.
    if (html.includes('after')) expect(tree.lastElementChild?.outerHTML).toBe('<p>after</p>')
  })

  // Elements the parser closes, of its own accord or around what an end tag closes, leave the count there.
  it.each([
    ['paragraphs left open', '<p>line'.repeat(N), 'p'],
    ['items left open in one list', `<ul>${'<li>item'.repeat(N)}</ul>`, 'li'],
    ['closed paragraphs', '<p>line</p>'.repeat(N), 'p'],
    ['paragraphs each leaving a span open', '<p><span>line</p>'.repeat(N), 'p'],
    ['divs each leaving a paragraph open', '<div><p>line</div>'.repeat(N), 'p'],
    ['quotes each leaving a list and its item open', '<blockquote><ul><li>item</blockquote>'.repeat(N), 'li'],
    ['headings each leaving a span open', '<h2><span>heading</h2>'.repeat(N), 'h2'],
    ['paragraphs left open before quotes and rules', '<p>line<blockquote>q</blockquote><p>rule<hr>'.repeat(N), 'p'],
    ['cells each leaving a span open', `<table>${'<tr><td><span>cell</td></tr>'.repeat(N)}</table>`, 'span'],
  ])('keeps %s as they are', (_name, html, tag) => {
    expect(boundedMarkup(html).markup).toBe(html)
    expect(sanitizeStoredTree(html).getElementsByTagName(tag)).toHaveLength(starts(html, tag))
  })
})

// What the cleaner and the editor read of stored content: its tree after the
// parse and the flattening past the depth, the comments left where tags were
// taken out gone and the texts beside each other joined.
function flattenedTree(html: string, pastDepth: boolean): string {
  const { markup, tags } = boundedMarkup(html, pastDepth)
  const body = new DOMParser().parseFromString(markup, 'text/html').body
  flattenFormattingPast(body, 2 * tags + 256)
  flattenPastDepth(body)
  const walker = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_COMMENT)
  const comments: Node[] = []
  while (walker.nextNode()) comments.push(walker.currentNode)
  for (const comment of comments) comment.parentNode?.removeChild(comment)
  body.normalize()
  return body.innerHTML
}

/** How many levels of elements stand below `root`, walked without a call a level. */
function depthBelow(root: Element): number {
  let deepest = 0
  const stack: [Element, number][] = [[root, 0]]
  while (stack.length) {
    const [element, depth] = stack.pop() as [Element, number]
    deepest = Math.max(deepest, depth)
    for (const child of Array.from(element.children)) stack.push([child, depth + 1])
  }
  return deepest
}

const nests = (open: string, inner: string, close: string, depth: number, times: number) =>
  `<p>first</p>${(open.repeat(depth) + inner + close.repeat(depth)).repeat(times)}<p>last</p>`
const listNest = (inner: string) => `${'<ul><li>'.repeat(100)}${inner}${'</li></ul>'.repeat(100)}`

// The parser never builds what the flattening after it would take out: the
// start tags past the depth are dropped before it, and the tree read is the
// one it would have built and the flattening cut.
describe('stored content nested past the depth', () => {
  it.each([
    ['quotes nested and closed, again and again', nests('<blockquote>', '<p>q</p>', '</blockquote>', 200, 4)],
    ['lists nested and closed, again and again', nests('<ul><li>', '<p>l</p>', '</li></ul>', 120, 3)],
    ['divs and spans nested and closed', nests('<div><span>', 'x<br>y', '</span></div>', 120, 3)],
    ['tables nested in cells and closed', nests('<table><tr><td>', 'cell', '</td></tr></table>', 40, 3)],
    ['quotes, tables and cells left open', `${'<blockquote><table><tr><td>'.repeat(60)}open<br>table`],
    ['tables standing at the depth', `${'<div>'.repeat(63)}<table><tr><td>${'<div>'.repeat(20)}a${'</div>'.repeat(20)}</td></tr></table>b`],
    ['lists left open', `${'<ul><li>'.repeat(200)}open list`],
    ['items closing items past the depth', `${'<ul><li>'.repeat(40)}${'<li>a<ul><li>b'.repeat(50)}`],
    ['headings, paragraphs and rules past the depth', `${'<blockquote>'.repeat(70)}<h2>h<p>p<hr>r<h3>x</h2>y</p>z${'</blockquote>'.repeat(70)}`],
    ['an end tag closing what stands above the depth', `${'<div>'.repeat(30)}<blockquote>${'<div>'.repeat(60)}a</blockquote>b${'</div>'.repeat(40)}c`],
    ['a rule closing a paragraph above the depth', `${'<div>'.repeat(63)}<p>${'<span>'.repeat(10)}a<hr>b</p>c`],
    ['formatting past the depth, closed and left open', `${'<div>'.repeat(70)}<b>bold</b> <em>left open</div>${'</div>'.repeat(69)}after`],
    ['text right inside a row past the depth', `${'<div>'.repeat(62)}<table><tr>${'<td><table><tr>'.repeat(10)}text`],
    ['tags the scan does not follow, past the depth', `${'<div>'.repeat(70)}<dd>a<button>b<a>c<a>d<textarea><p></textarea>${'</div>'.repeat(70)}e`],
    ['a doctype first', `<!DOCTYPE html><p>${'<div>'.repeat(100)}<table>x`],
    ['a tag the scan does not follow inside the second of three nestings', `${listNest('<p>a</p>')}${listNest('<p>b<dd>dd</p>')}${listNest('<p>c</p>')}`],
  ])('%s', (_name, html) => {
    expect(flattenedTree(html, true)).toBe(flattenedTree(html, false))
  })

  it.each([
    ['quotes', nests('<blockquote>', '<p>q</p>', '</blockquote>', 200, 2)],
    ['lists', nests('<ul><li>', '<p>l</p>', '</li></ul>', 150, 2)],
    ['divs and spans', nests('<div><span>', 'x', '</span></div>', 150, 2)],
    ['tables', nests('<table><tr><td>', 'cell', '</td></tr></table>', 60, 2)],
    ['quotes, tables and cells left open', `${'<blockquote><table><tr><td>'.repeat(100)}open`],
    ['lists, then tags the scan does not follow', `${nests('<ul><li>', '<p>l</p>', '</li></ul>', 150, 2)}<dd>a<button>b<textarea><p></textarea>`],
  ])('%s: the parser gets no element past the depth but the parts of a table standing at it', (_name, html) => {
    const parsed = new DOMParser().parseFromString(boundedMarkup(html).markup, 'text/html').body
    expect(depthBelow(parsed)).toBeLessThanOrEqual(MAX_DEPTH + 3)
    // Nor anything in place of what was dropped, which the cleaner would have to take out.
    expect(parsed.ownerDocument.createTreeWalker(parsed, NodeFilter.SHOW_COMMENT).nextNode()).toBeNull()
  })

  it('a nesting the scan cannot follow is not parsed to its depth either', () => {
    // A thousand levels each cost the parser a walk of all it holds open at most start tags.
    const nest = (inner: string) => `${'<ul><li>'.repeat(500)}${inner}${'</li></ul>'.repeat(500)}`
    const html = `${nest('<p>a<dd>b</p>')}${nest('<p>c</p>')}`
    const parsed = new DOMParser().parseFromString(boundedMarkup(html).markup, 'text/html').body
    expect(depthBelow(parsed)).toBeLessThan(300)
    expect((parsed.textContent ?? '').replace(/\s/g, '')).toBe('abc')
  })

  it('reads any mix of tags as without dropping', () => {
    let seed = 11
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648
      return seed % n
    }
    const pick = <T,>(xs: readonly T[]) => xs[random(xs.length)]
    // Tags the scan follows, and (in every other text) some it does not.
    const followed = ['blockquote', 'ul', 'ol', 'li', 'p', 'div', 'span', 'h2', 'h3', 'section', 'pre', 'table', 'tbody', 'tr', 'td', 'th']
    const leaves = ['<br>', '<hr>', '<img>', 'x', ' ', 'word', '\n', '<b>b</b>', '<em>e<strong>s</strong></em>', '<!-- c -->', '</br>', '</p>', '<a>l</a>']
    // Each opens a level or more however it stands.
    const openers = ['<blockquote>', '<div>', '<span>', '<section>', '<ul><li>', '<ol><li>', '<table><tr><td>', '<h2><span>']
  const unfollowed = ['<dd>', '<button>', '<nobr>', '<caption>', '<b>', '</b>', '<a>', '<i>open', '<textarea><p></textarea>', '<dt>']
    for (let i = 0; i < 300; i++) {
      const others = i % 2 ? [...leaves, ...unfollowed] : leaves
      let html = ''
      for (let k = 60 + random(100); k > 0; k--) html += pick(openers)
      for (let k = 200 + random(300); k > 0; k--) {
        const r = random(10)
        if (r < 4) html += `<${pick(followed)}>`
        else if (r < 7) html += `</${pick(followed)}>`
        else html += pick(others)
      }
      expect(flattenedTree(html, true), html).toBe(flattenedTree(html, false))
    }
    // Three hundred deep texts parsed twice each: some 13 s on a quiet core, and a
    // busy two-core machine runs it beside the other test files.
  }, 120_000)
})
