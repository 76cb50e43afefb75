// The two cleaners of editor HTML, both on DOMPurify:
// - sanitizeStoredHtml: stored content (older pages, restored backups,
//   imported data) is outside input; it keeps the markup the editor writes
//   and the older markup whose text must not be lost, and nothing active.
//   sanitizeStoredTree is the same cleaning handing over its parsed tree, so
//   the editor need not parse the cleaned text a second time.
// - sanitizePastedHtml: clipboard and dropped HTML become the editor's own
//   flat blocks; links, images, styles and attributes never come along.
import DOMPurify, { type Config } from 'dompurify'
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

type Purifier = ReturnType<typeof DOMPurify>

let storedPurifier: Purifier | null = null

// A purifier of its own, so its attribute rules never touch the paste cleaner.
function stored(): Purifier {
  if (storedPurifier) return storedPurifier
  const purifier = DOMPurify(window)
  purifier.addHook('uponSanitizeAttribute', (node, data) => {
    const name = data.attrName
    if (name === 'style') {
      const filtered = filterStyle(data.attrValue)
      if (filtered) data.attrValue = filtered
      else data.keepAttr = false
    } else if (name === 'class') {
      if (node.nodeName === 'UL' && /(^|\s)todo(\s|$)/.test(data.attrValue)) data.attrValue = 'todo'
      else data.keepAttr = false
    } else if (name === 'data-checked') {
      if (node.nodeName === 'LI') data.attrValue = 'true'
      else data.keepAttr = false
    }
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

/** Stored content made safe for any live element; visible text stays. */
export function sanitizeStoredHtml(html: string): string {
  return String(stored().sanitize(html, STORED_CONFIG))
}

const STORED_TREE_CONFIG: Config & { RETURN_DOM: true } = { ...STORED_CONFIG, RETURN_DOM: true }

/**
 * The cleaned stored content as the body element of the cleaner's own parse
 * (an inert document: nothing in it loads or runs), or null when the cleaner
 * took any node out. Only a tree the parser made, with attributes changed
 * at most, reads the same as its cleaned text parsed again; a tree with
 * nodes taken out can hold nestings that no parse of that text gives, so
 * for it the text of sanitizeStoredHtml is what the editor reads.
 */
export function sanitizeStoredTree(html: string): HTMLElement | null {
  const purifier = stored()
  const body = purifier.sanitize(html, STORED_TREE_CONFIG)
  // The body itself is on the list: it is no allowed tag, and only its content is kept.
  if (!body || purifier.removed.some((entry) => 'element' in entry && entry.element !== body)) return null
  // Nor are the body's own attributes looked at (a stored "<body onload>" lands there): they go.
  const element = body as HTMLElement
  for (const name of element.getAttributeNames()) element.removeAttribute(name)
  return element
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
