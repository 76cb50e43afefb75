// Text helpers around the editor's HTML fragment: escaping, the first HTML of
// stored content, entity decoding and the plain text used for previews and
// search. Pure functions, no DOM.

/** "&", then "<" and ">" escaped; quotes are left as they are. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

const EDITOR_HTML_START =
  /^\s*<(p|h[1-6]|ul|ol|li|blockquote|hr|div|br|strong|em|b|i|mark|code|span|font)[\s/>]/i

/**
 * The editor's first HTML for stored content: HTML that starts with one of
 * the tags the editor knows is taken as it is; anything else is plain text,
 * one paragraph per line.
 */
export function toEditorHtml(content: string | null | undefined): string {
  if (!content) return '<p><br></p>'
  if (EDITOR_HTML_START.test(content)) return content
  return content
    .split('\n')
    .map((line) => (/\S/.test(line) ? `<p>${escapeHtml(line)}</p>` : '<p><br></p>'))
    .join('')
}

const NAMED_ENTITIES: Record<string, string> = {
  nbsp: '\u00a0',
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
}

/** Numeric references and the six common named ones; anything else stays. */
export function decodeEntities(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[A-Za-z][A-Za-z0-9]*);/g, (whole, name: string) => {
    if (name[0] === '#') {
      const hex = name[1] === 'x' || name[1] === 'X'
      const digits = name.slice(hex ? 2 : 1)
      // Long digit runs would overflow; anything past U+10FFFF stays as written.
      const value = digits.replace(/^0+/, '').length > 7 ? Infinity : parseInt(digits, hex ? 16 : 10)
      return value <= 0x10ffff ? String.fromCodePoint(value) : whole
    }
    return NAMED_ENTITIES[name.toLowerCase()] ?? whole
  })
}

/** Tags to spaces, entities decoded, white space runs to one space, trimmed. */
export function htmlToPlainText(html: string | null | undefined): string {
  if (!html) return ''
  return decodeEntities(html.replace(/<[^>]+>/g, ' '))
    .replace(/[\s\u00a0]+/g, ' ')
    .trim()
}

export interface EditorFont {
  key: string
  label: string
  /** The CSS font stack; empty for the page's own font. */
  stack: string
}

export const editorFonts: readonly EditorFont[] = [
  { key: 'sans', label: 'Sans', stack: '' },
  { key: 'serif', label: 'Serif', stack: '"Nanum Myeongjo", Charter, Georgia, "Times New Roman", serif' },
  { key: 'mono', label: 'Mono', stack: 'ui-monospace, "SF Mono", Menlo, Consolas, monospace' },
  { key: 'round', label: 'Round', stack: '"Gowun Dodum", "Pretendard Variable", system-ui, sans-serif' },
  { key: 'hand', label: 'Hand', stack: '"Gaegu", "Comic Sans MS", cursive' },
]

/** The font of a key; an absent or unknown key is "sans". */
export function editorFont(key: string | null | undefined): EditorFont {
  return editorFonts.find((f) => f.key === key) ?? editorFonts[0]
}

export const editorColors: readonly string[] = ['#e5484d', '#f76b15', '#ffb224', '#30a46c', '#3e63dd', '#8e4ec6', '#e93d82']

export const editorFontSizes: readonly number[] = [12, 14, 16, 18, 20, 24, 28, 32]
