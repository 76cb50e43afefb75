// The two cleaners of editor HTML, both on DOMPurify:
// - sanitizeStoredHtml: stored content (older pages, restored backups,
//   imported data) is outside input; it keeps the markup the editor writes
//   and the older markup whose text must not be lost, and nothing active.
//   sanitizeStoredTree is the same cleaning handing over its tree, so the
//   editor reads the one parse the content gets; for content the cleaner
//   would give back unchanged (what the editor writes) it hands over the
//   parse without the cleaner's walk. Before that parse, formatting left
//   open deeper than the editor ever nests it is dropped (boundedMarkup),
//   and the tree keeps no more formatting than the content spells out tags:
//   the parser rebuilds every open formatting element in each later block,
//   so a note leaving a thousand open would otherwise hold a million.
//   Past the parse, the tree is kept within a depth the editor's own
//   markup never reaches (flattenPastDepth), so no later step goes a level
//   deeper for each level the content nests; where the scan before the
//   parse is sure of the parser's tree, what lies deeper is dropped before
//   the parse already, so the parser never builds it.
// - sanitizePastedHtml: clipboard and dropped HTML become the editor's own
//   flat blocks; links, images, styles and attributes never come along.
import DOMPurify, { type Config } from 'dompurify'
import { boundedMarkup, flattenFormattingPast, flattenPastDepth } from './bounds'
import { escapeHtml } from './html'

const STORED_TAGS = [
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'ul', 'ol', 'li', 'hr', 'br',
  'b', 'i', 'strong', 'em', 'mark', 'code', 'span', 'div', 'font',
]

// Elements dropped together with everything inside them.
const DROPPED_WHOLE = [
  'script', 'style', 'head', 'meta', 'link', 'title', 'iframe', 'object', 'embed', 'svg', 'math', 'img',
  'picture', 'video', 'audio', 'canvas', 'button', 'input', 'select', 'textarea', 'noscript', 'template',
  'frame', 'frameset', 'applet',
]

const SAFE_COLOR = /^(#[0-9a-f]{3,8}|rgba?\(\s*[0-9.,\s%]+\)|[a-z]+)$/i
const SAFE_SIZE = /^\d{1,3}(\.\d+)?(px|em|rem|%)$/i
const SAFE_ALIGN = /^(left|center|right|justify|start|end)$/i

/** Keeps only the size, colour and alignment declarations, each with a plain value. */
export function filterStyle(style: string): string {
  const kept: string[] = []
  for (const declaration of style.split(';')) {
    const colon = declaration.indexOf(':')
    if (colon < 0) continue
    const name = declaration.slice(0, colon).trim().toLowerCase()
    const value = declaration.slice(colon + 1).trim()
    if (/[\\()]/.test(value) && !/^rgba?\(/i.test(value)) continue
    if (name === 'font-size' && SAFE_SIZE.test(value)) kept.push(`font-size: ${value}`)
    else if (name === 'color' && SAFE_COLOR.test(value)) kept.push(`color: ${value}`)
    else if (name === 'text-align' && SAFE_ALIGN.test(value)) kept.push(`text-align: ${value}`)
  }
  return kept.join('; ')
}

/**
 * The value the stored cleaner gives an attribute of an element (by its
 * upper-case tag name), or null where it drops the attribute; `value` as the
 * cleaner hands it over, trimmed.
 */
function storedAttribute(tagName: string, name: string, value: string): string | null {
  if (name === 'style') return filterStyle(value) || null
  if (name === 'class') return tagName === 'UL' && /(^|\s)todo(\s|$)/.test(value) ? 'todo' : null
  if (name === 'data-checked') return tagName === 'LI' ? 'true' : null
  return null
}

type Purifier = ReturnType<typeof DOMPurify>

let storedPurifier: Purifier | null = null

// A purifier of its own, so its attribute rules never touch the paste cleaner.
function stored(): Purifier {
  if (storedPurifier) return storedPurifier
  const purifier = DOMPurify(window)
  purifier.addHook('uponSanitizeAttribute', (node, data) => {
    const kept = storedAttribute(node.nodeName, data.attrName, data.attrValue)
    if (kept === null) data.keepAttr = false
    else data.attrValue = kept
  })
  storedPurifier = purifier
  return purifier
}

const STORED_CONFIG: Config = {
  ALLOWED_TAGS: STORED_TAGS,
  ALLOWED_ATTR: ['style', 'class', 'data-checked'],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  KEEP_CONTENT: true,
  FORBID_CONTENTS: DROPPED_WHOLE,
}

/**
 * Stored content made safe for any live element; visible text stays. The
 * cleaner's own reading of the text, which the tree of sanitizeStoredTree
 * matches for any content but one holding more formatting than it spells out.
 * Only the tests call it: the page reads stored content through
 * sanitizeStoredTree, and this plain cleaning is the reference its fast path
 * and its flattening are tested against.
 */
export function sanitizeStoredHtml(html: string): string {
  const { markup } = boundedMarkup(html)
  // Nested past the bound, the tree is flattened first and cleaned as it is.
  const body = parsedBody(markup)
  if (body && flattenPastDepth(body)) return String(stored().sanitize(body, STORED_CONFIG))
  return String(stored().sanitize(markup, STORED_CONFIG))
}

const STORED_TREE_CONFIG: Config & { RETURN_DOM: true } = { ...STORED_CONFIG, RETURN_DOM: true }

/**
 * The cleaned stored content as a body element out of its document (an
 * inert one: nothing in it loads or runs), from the one parse the content
 * gets; an empty body for content whose parse has none.
 */
export function sanitizeStoredTree(html: string): HTMLElement {
  const { markup, tags } = boundedMarkup(html)
  const body = parsedBody(markup)
  if (!body) return detached(new DOMParser().parseFromString('', 'text/html').body)
  flattenFormattingPast(body, 2 * tags + 256)
  flattenPastDepth(body)
  if (keptWhole(body)) return joinedText(detached(body))
  // The cleaner returning a tree takes out an element whose "is" it drops
  // (the name would stay in its serialised text), and its text with it; no
  // "is" is kept, and nothing here ever serialises or defines one.
  for (const element of Array.from(body.querySelectorAll('[is]'))) element.removeAttribute('is')
  // The cleaner takes the tree as it is, without parsing its text again.
  return joinedText(withoutAttributes(stored().sanitize(body, STORED_TREE_CONFIG) as HTMLElement))
}

// Where elements were taken out, the texts on either side of them are
// neighbours, as they are one text in the cleaned content written out: one
// text they become, so that white space between them is read as it is in
// that text (a line break alone between two removed elements is no layout).
function joinedText(body: HTMLElement): HTMLElement {
  body.normalize()
  return body
}

// Out of its document, as the cleaner hands its body over.
function detached(body: HTMLElement): HTMLElement {
  body.remove()
  return withoutAttributes(body)
}

// Nor are the body's own attributes looked at (a stored "<body onload>" lands there): they go.
function withoutAttributes(body: HTMLElement): HTMLElement {
  for (const name of body.getAttributeNames()) body.removeAttribute(name)
  return body
}

/**
 * The body sanitizeStoredTree gives, without the cleaner's walk, for content
 * the cleaner would give back as it found it (see keptWhole); null for any
 * other content. Only the tests call it: it is the fast path on its own, so
 * they can hold its tree against the cleaner's for the same content.
 */
export function storedTreeKeptWhole(html: string): HTMLElement | null {
  const body = parsedBody(html)
  if (!body || !keptWhole(body)) return null
  return detached(body)
}

/**
 * The body of the parse the cleaner makes of `html` before it walks it: the
 * same parser, an inert document, and the leading white space (which the
 * parser drops) put back in front. Null where the cleaner's parse has no body.
 */
function parsedBody(html: string): HTMLElement | null {
  if (!html) return null
  const doc = new DOMParser().parseFromString(html, 'text/html')
  const body = doc.getElementsByTagName('body')[0]
  if (!body) return null
  const lead = LEADING_SPACE.exec(html)
  if (lead) body.insertBefore(doc.createTextNode(lead[0]), body.firstChild)
  return body
}

const LEADING_SPACE = /^[\r\n\t ]+/
const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml'
const STORED_ELEMENTS = new Set(STORED_TAGS.map((tag) => tag.toUpperCase()))

/** An attribute the stored cleaner keeps on `element` with its value as it is. */
function keptAsItIs(element: Element, name: string, value: string): boolean {
  return storedAttribute(element.tagName, name, value.trim()) === value
}

/**
 * True when the stored cleaner would take nothing out of the tree under
 * `body` and change no attribute in it: only stored tags, each with only
 * attributes the cleaner keeps as they are, and text. That is what the
 * editor itself writes, and for it the cleaner's walk (some dozen checks a
 * node) would give back the tree as it found it. Anything else, however
 * harmless, is left to the cleaner: text holding a "<" too, so none of its
 * checks for markup hidden in text is needed here.
 */
function keptWhole(body: HTMLElement): boolean {
  for (let node: Node | null = body.firstChild; node; ) {
    if (node.nodeType === 3) {
      if ((node.nodeValue as string).includes('<')) return false
    } else if (node.nodeType === 1) {
      const element = node as Element
      if (element.namespaceURI !== HTML_NAMESPACE || !STORED_ELEMENTS.has(element.tagName)) return false
      if (element.hasAttributes())
        for (const attr of Array.from(element.attributes)) if (!keptAsItIs(element, attr.name, attr.value)) return false
      if ((element.tagName === 'BR' || element.tagName === 'HR') && element.firstChild) return false
    } else return false
    // Depth first, as the cleaner's walk goes.
    if (node.firstChild) node = node.firstChild
    else {
      while (node && node !== body && !node.nextSibling) node = node.parentNode
      node = node && node !== body ? node.nextSibling : null
    }
  }
  return true
}

const PASTE_TAGS = [
  'p', 'div', 'section', 'article', 'main', 'aside', 'header', 'footer', 'nav', 'figure', 'figcaption',
  'table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'dl', 'dt', 'dd', 'pre', 'form', 'fieldset', 'address',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'ul', 'ol', 'li', 'hr', 'br',
  'strong', 'b', 'em', 'i', 'mark', 'code',
]

const PASTE_CONFIG: Config & { RETURN_DOM_FRAGMENT: true } = {
  ALLOWED_TAGS: PASTE_TAGS,
  ALLOWED_ATTR: ['class', 'data-checked'],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  KEEP_CONTENT: true,
  FORBID_CONTENTS: DROPPED_WHOLE,
  RETURN_DOM_FRAGMENT: true,
}

const BLOCK_CONTAINERS = new Set([
  'P', 'DIV', 'SECTION', 'ARTICLE', 'MAIN', 'ASIDE', 'HEADER', 'FOOTER', 'NAV', 'FIGURE', 'FIGCAPTION',
  'TABLE', 'THEAD', 'TBODY', 'TFOOT', 'TR', 'TD', 'TH', 'DL', 'DT', 'DD', 'PRE', 'FORM', 'FIELDSET', 'ADDRESS',
])
const HEADING_TAG: Record<string, string> = { H1: 'h2', H2: 'h2', H3: 'h3', H4: 'h3', H5: 'h3', H6: 'h3', BLOCKQUOTE: 'blockquote' }
const INLINE_TAG: Record<string, string> = { STRONG: 'strong', B: 'strong', EM: 'em', I: 'em', MARK: 'mark', CODE: 'code' }

const EDGE_SPACE = /^(?:\s|<br>)+|(?:\s|<br>)+$/g

/** Clipboard HTML as the editor's flat blocks; "" when nothing is left. */
export function sanitizePastedHtml(html: string): string {
  const fragment = DOMPurify.sanitize(html, PASTE_CONFIG)
  const blocks: string[] = []
  let buffer = ''

  const flush = () => {
    const inner = buffer.replace(EDGE_SPACE, '')
    if (inner) blocks.push(`<p>${inner}</p>`)
    buffer = ''
  }

  const walkChildren = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) walk(child)
  }

  /** Walks the children into an empty buffer and gives back what they wrote. */
  const collect = (node: Node): string => {
    const outer = buffer
    buffer = ''
    walkChildren(node)
    const inner = buffer
    buffer = outer
    return inner
  }

  const renderList = (list: Element) => {
    const todo = list.tagName === 'UL' && list.classList.contains('todo')
    const items: string[] = []
    for (const child of Array.from(list.children)) {
      if (child.tagName !== 'LI') continue
      const inner = collect(child)
      const checked = todo && child.hasAttribute('data-checked') ? ' data-checked="true"' : ''
      items.push(`<li${checked}>${inner}</li>`)
    }
    if (items.length === 0) return
    const tag = list.tagName.toLowerCase()
    blocks.push(`<${tag}${todo ? ' class="todo"' : ''}>${items.join('')}</${tag}>`)
  }

  function walk(node: Node): void {
    if (node.nodeType === Node.TEXT_NODE) {
      buffer += escapeHtml((node.nodeValue ?? '').replace(/\u00a0/g, ' '))
      return
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return
    const el = node as Element
    const tag = el.tagName
    if (tag === 'BR') {
      buffer += '<br>'
    } else if (tag === 'HR') {
      flush()
      blocks.push('<hr>')
    } else if (tag === 'UL' || tag === 'OL') {
      flush()
      renderList(el)
    } else if (HEADING_TAG[tag]) {
      flush()
      walkChildren(el)
      const inner = buffer.replace(EDGE_SPACE, '')
      if (inner) blocks.push(`<${HEADING_TAG[tag]}>${inner}</${HEADING_TAG[tag]}>`)
      buffer = ''
    } else if (BLOCK_CONTAINERS.has(tag)) {
      flush()
      walkChildren(el)
      flush()
    } else if (INLINE_TAG[tag]) {
      const inner = collect(el)
      buffer += /\S/.test(inner.replace(/<br>/g, '')) ? `<${INLINE_TAG[tag]}>${inner}</${INLINE_TAG[tag]}>` : inner
    } else {
      walkChildren(el)
    }
  }

  if (fragment) walkChildren(fragment)
  if (blocks.length === 0) return buffer
  flush()
  return blocks.join('')
}
