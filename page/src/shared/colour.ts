// OKLCH <-> sRGB conversion. The engine has no oklch(), so every theme colour
// is computed here and written to the page as plain sRGB.

export interface Rgb {
  r: number
  g: number
  b: number
}

export interface Oklch {
  L: number
  C: number
  H: number
}

export interface Accent {
  hue: number
  chroma: number
}

const MAX_ACCENT_CHROMA = 0.18

function encodeChannel(v: number): number {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055
}

function decodeChannel(v: number): number {
  return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
}

function toByte(v: number): number {
  const bounded = Math.min(1, Math.max(0, v))
  // Math.round rounds halves upward, as the colour tables expect.
  return Math.round(bounded * 255)
}

/** Gamma-encoded but unrounded sRGB channels (0..1, not bounded). */
export function oklchToLinearRgb(lightness: number, chroma: number, hue: number): [number, number, number] {
  const rad = (hue * Math.PI) / 180
  const a = chroma * Math.cos(rad)
  const b = chroma * Math.sin(rad)

  const l_ = lightness + 0.3963377774 * a + 0.2158037573 * b
  const m_ = lightness - 0.1055613458 * a - 0.0638541728 * b
  const s_ = lightness - 0.0894841775 * a - 1.291485548 * b

  const l = l_ * l_ * l_
  const m = m_ * m_ * m_
  const s = s_ * s_ * s_

  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ]
}

export function oklchToRgb(lightness: number, chroma: number, hue: number): Rgb {
  const [r, g, b] = oklchToLinearRgb(lightness, chroma, hue)
  return { r: toByte(encodeChannel(r)), g: toByte(encodeChannel(g)), b: toByte(encodeChannel(b)) }
}

export function rgbToOklch(r: number, g: number, b: number): Oklch {
  const lr = decodeChannel(r / 255)
  const lg = decodeChannel(g / 255)
  const lb = decodeChannel(b / 255)

  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb)
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb)
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb)

  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s

  const C = Math.sqrt(A * A + B * B)
  let H = (Math.atan2(B, A) * 180) / Math.PI
  if (H < 0) H += 360
  return { L, C, H }
}

const HEX_RE = /^#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/

export function parseHexColor(text: unknown): Rgb | null {
  if (typeof text !== 'string') return null
  const m = HEX_RE.exec(text.trim())
  if (!m) return null
  return { r: parseInt(m[1], 16), g: parseInt(m[2], 16), b: parseInt(m[3], 16) }
}

export function hexToAccent(text: unknown): Accent | null {
  const rgb = parseHexColor(text)
  if (!rgb) return null
  const { C, H } = rgbToOklch(rgb.r, rgb.g, rgb.b)
  const hue = Math.round(H)
  const chroma = Math.min(MAX_ACCENT_CHROMA, Math.max(0, Math.round(C * 1000) / 1000))
  return { hue, chroma }
}

// ---- CSS text helpers -------------------------------------------------------

export function rgbTriple(c: Rgb): string {
  return `${c.r}, ${c.g}, ${c.b}`
}

export function rgbHex(c: Rgb): string {
  const h = (n: number) => n.toString(16).padStart(2, '0')
  return `#${h(c.r)}${h(c.g)}${h(c.b)}`
}

/** oklch(L C H / alpha) as a plain colour this engine renders. */
export function oklchCss(lightness: number, chroma: number, hue: number, alpha = 1): string {
  const c = oklchToRgb(lightness, chroma, hue)
  if (alpha >= 1) return rgbHex(c)
  return `rgba(${rgbTriple(c)}, ${+alpha.toFixed(4)})`
}
