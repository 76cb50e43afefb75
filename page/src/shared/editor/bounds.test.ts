import { describe, expect, it } from 'vitest'
import { boundedMarkup, MAX_OPEN_ELEMENTS, MAX_OPEN_FORMATTING } from './bounds'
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
    ['quotes nested and closed', `${'<blockquote>'.repeat(N)}<p>deep</p>${'</blockquote>'.repeat(N)}<p>after</p>`, 'blockquote', MAX_OPEN_ELEMENTS],
    ['lists left open', `${'<ul><li>'.repeat(N)}deep`, 'ul', MAX_OPEN_ELEMENTS / 2],
    ['divs and spans left open', `${'<div><span>'.repeat(N)}deep`, 'span', MAX_OPEN_ELEMENTS / 2],
  ])('%s', (_name, html, tag, kept) => {
    const { markup } = boundedMarkup(html)
    expect(starts(markup, tag)).toBe(kept)
    // A run of dropped tags leaves one node in the parse, not one for each, for the cleaner and the flattening to walk.
    const parsed = new DOMParser().parseFromString(markup, 'text/html').body
    const walker = parsed.ownerDocument.createTreeWalker(parsed, NodeFilter.SHOW_COMMENT | NodeFilter.SHOW_TEXT)
    let besides = 0
    while (walker.nextNode()) besides++
    expect(besides).toBeLessThan(8)
    if (html.includes(`</${tag}>`)) expect((markup.match(new RegExp(`</${tag}>`, 'g')) ?? []).length).toBe(kept)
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
