// Themes and design tokens. The themes are written in OKLCH; this engine has
// no oklch() or color-mix(), so applyTheme computes every colour token here
// and writes plain sRGB colours (and "r, g, b" triples for the styles that
// need a colour at some opacity) onto the root element.
import { oklchCss, oklchToRgb, rgbTriple } from './colour'
import type { ThemeSettings } from './settingsStore'

export type ResolvedTheme = 'light' | 'dark' | 'grey'

export interface AccentPreset {
  label: string
  hue: number
  chroma: number
}

export interface BaseTone {
  label: string
  hue: number
  tint: number
}

export const accentPresets: readonly AccentPreset[] = [
  { label: 'Clay', hue: 55, chroma: 0.09 },
  { label: 'Sage', hue: 145, chroma: 0.09 },
  { label: 'Slate', hue: 235, chroma: 0.09 },
  { label: 'Plum', hue: 320, chroma: 0.09 },
  { label: 'Ember', hue: 25, chroma: 0.1 },
  { label: 'Mist', hue: 195, chroma: 0.09 },
]

export const baseTones: readonly BaseTone[] = [
  { label: 'Warm', hue: 75, tint: 1 },
  { label: 'Cool', hue: 245, tint: 1 },
  { label: 'Rose', hue: 20, tint: 1.2 },
  { label: 'Moss', hue: 150, tint: 1 },
  { label: 'Mono', hue: 75, tint: 0 },
]

export const maxAccentChroma = 0.18
export const accentChromaStep = 0.005
export const maxBaseTint = 3
export const baseTintStep = 0.05

export function accentLightness(theme: string): number {
  switch (theme) {
    case 'dark':
      return 0.74
    case 'grey':
      return 0.76
    default:
      return 0.6
  }
}

/**
 * The preset the accent matches. Chromas come from a slider of 0.005 steps;
 * comparing with half a step keeps a neighbouring step from matching through
 * floating-point noise (0.09 - 0.085 is a hair below 0.005).
 */
export function matchAccentPreset(hue: number, chroma: number): AccentPreset | undefined {
  return accentPresets.find((p) => p.hue === hue && Math.abs(p.chroma - chroma) < accentChromaStep / 2)
}

export function matchBaseTone(hue: number, tint: number): BaseTone | undefined {
  return baseTones.find((t) => t.hue === hue && Math.abs(t.tint - tint) < 0.03)
}

function prefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-color-scheme: dark)').matches
  } catch {
    return false
  }
}

export function resolveThemeMode(mode: unknown): ResolvedTheme {
  if (mode === 'system') return prefersDark() ? 'dark' : 'light'
  if (mode === 'dark' || mode === 'grey') return mode
  return 'light'
}

/** A hue gradient with a stop every 30 degrees, for every hue slider's track. */
export const hueGradient: string = (() => {
  const stops: string[] = []
  for (let h = 0; h <= 360; h += 30) stops.push(`${oklchCss(0.66, 0.15, h)} ${((h / 360) * 100).toFixed(2)}%`)
  return `linear-gradient(to right, ${stops.join(', ')})`
})()

// ---- token tables --------------------------------------------------------------

type NeutralToken = 'bg' | 'sidebar' | 'surface' | 'surface-2' | 'raise' | 'ink' | 'ink-2' | 'ink-3' | 'ink-4' | 'line' | 'line-2'

// [L, k]: the colour is oklch(L, k * base tint, base hue).
const NEUTRALS: Record<ResolvedTheme, Record<NeutralToken, [number, number]>> = {
  light: {
    bg: [0.966, 0.005], sidebar: [0.944, 0.006], surface: [0.996, 0.003], 'surface-2': [0.984, 0.004],
    raise: [1, 0], ink: [0.245, 0.008], 'ink-2': [0.455, 0.008], 'ink-3': [0.62, 0.006], 'ink-4': [0.74, 0.005],
    line: [0.905, 0.005], 'line-2': [0.845, 0.006],
  },
  dark: {
    bg: [0.205, 0.006], sidebar: [0.175, 0.006], surface: [0.248, 0.007], 'surface-2': [0.285, 0.008],
    raise: [0.305, 0.008], ink: [0.935, 0.006], 'ink-2': [0.745, 0.006], 'ink-3': [0.585, 0.006], 'ink-4': [0.47, 0.006],
    line: [0.305, 0.006], 'line-2': [0.37, 0.007],
  },
  grey: {
    bg: [0.31, 0.006], sidebar: [0.278, 0.006], surface: [0.352, 0.007], 'surface-2': [0.392, 0.008],
    raise: [0.41, 0.008], ink: [0.945, 0.006], 'ink-2': [0.79, 0.006], 'ink-3': [0.66, 0.006], 'ink-4': [0.555, 0.006],
    line: [0.42, 0.006], 'line-2': [0.48, 0.007],
  },
}

// [L, chroma factor] of the accent family.
const ACCENTS: Record<ResolvedTheme, Record<'accent' | 'accent-ink' | 'accent-soft', [number, number]>> = {
  light: { accent: [0.6, 1], 'accent-ink': [0.48, 1.1], 'accent-soft': [0.93, 0.45] },
  dark: { accent: [0.74, 1], 'accent-ink': [0.8, 1], 'accent-soft': [0.34, 0.55] },
  grey: { accent: [0.76, 1], 'accent-ink': [0.82, 1], 'accent-soft': [0.44, 0.55] },
}

const ON_INK: Record<ResolvedTheme, [number, number, number]> = {
  light: [0.985, 0.003, 85],
  dark: [0.2, 0.006, 60],
  grey: [0.22, 0.006, 60],
}

const black = (a: number) => `rgba(0, 0, 0, ${a})`

function shadows(theme: ResolvedTheme): Record<string, string> {
  if (theme === 'light') {
    const w = (l: number, a: number) => oklchCss(l, 0.01, 60, a)
    return {
      'shadow-sm': `0 1px 2px ${w(0.4, 0.06)}, 0 1px 1px ${w(0.4, 0.04)}`,
      'shadow-md': `0 4px 16px ${w(0.4, 0.08)}, 0 1px 3px ${w(0.4, 0.06)}`,
      'shadow-win': `0 0 0 .5px ${w(0.4, 0.14)}, 0 30px 70px -20px ${w(0.3, 0.42)}, 0 12px 28px -16px ${w(0.3, 0.3)}`,
    }
  }
  if (theme === 'dark') {
    return {
      'shadow-sm': `0 1px 2px ${black(0.3)}`,
      'shadow-md': `0 6px 20px ${black(0.38)}, 0 1px 3px ${black(0.3)}`,
      'shadow-win': `0 0 0 .5px ${black(0.6)}, 0 40px 80px -20px ${black(0.7)}, 0 12px 28px -16px ${black(0.5)}`,
    }
  }
  return {
    'shadow-sm': `0 1px 2px ${black(0.24)}`,
    'shadow-md': `0 6px 20px ${black(0.3)}, 0 1px 3px ${black(0.24)}`,
    'shadow-win': `0 0 0 .5px ${black(0.5)}, 0 40px 80px -20px ${black(0.6)}, 0 12px 28px -16px ${black(0.4)}`,
  }
}

// Status colours: fixed OKLCH values, computed once.
const STATUS: Record<string, [number, number, number]> = {
  'qiv-success': [0.62, 0.13, 150],
  'qiv-warning': [0.75, 0.13, 70],
  'qiv-error': [0.62, 0.18, 25],
  'qiv-info': [0.68, 0.1, 230],
}

export interface ThemeInputs {
  mode?: unknown
  accentHue?: unknown
  accentChroma?: unknown
  baseHue?: unknown
  baseTint?: unknown
  fontSize?: unknown
  animationSpeed?: unknown
  blueLightFilter?: unknown
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback)

/**
 * Every custom property applyTheme writes, for a theme record. A value the
 * page does not know (a restored backup can carry one) counts as its default.
 */
export function themeProperties(theme: ThemeInputs): { resolved: ResolvedTheme; props: Record<string, string> } {
  const mode = theme.mode === 'light' || theme.mode === 'grey' || theme.mode === 'dark' || theme.mode === 'system' ? theme.mode : 'dark'
  const resolved = resolveThemeMode(mode)
  const accentH = num(theme.accentHue, 55)
  const accentC = num(theme.accentChroma, 0.09)
  const baseH = num(theme.baseHue, 75)
  const tint = num(theme.baseTint, 1)

  const props: Record<string, string> = {}
  const put = (name: string, L: number, C: number, H: number) => {
    const rgb = oklchToRgb(L, C, H)
    props[`--${name}`] = oklchCss(L, C, H)
    props[`--${name}-rgb`] = rgbTriple(rgb)
  }

  props['--qiv-blue-light-filter'] = theme.blueLightFilter === true ? 'sepia(0.18) saturate(0.92) brightness(0.97)' : 'none'
  props['--accent-h'] = String(accentH)
  props['--accent-c'] = String(accentC)
  props['--base-h'] = String(baseH)
  props['--base-tint'] = String(tint)

  for (const [name, [L, k]] of Object.entries(NEUTRALS[resolved])) put(name, L, k * tint, baseH)
  for (const [name, [L, f]] of Object.entries(ACCENTS[resolved])) put(name, L, f * accentC, accentH)
  const [oL, oC, oH] = ON_INK[resolved]
  put('on-ink', oL, oC, oH)
  for (const [name, [L, C, H]] of Object.entries(STATUS)) put(name, L, C, H)
  props['--mlight'] = String(accentLightness(resolved))

  const sh = shadows(resolved)
  props['--shadow-sm'] = sh['shadow-sm']
  props['--shadow-md'] = sh['shadow-md']
  props['--shadow-win'] = sh['shadow-win']

  // Ground of the soft-relief surfaces: the dark theme lifts it above --bg.
  if (resolved === 'dark') put('nu-ground', 0.255, 0.006 * tint, baseH)
  else props['--nu-ground'] = props['--bg']

  props['--qiv-primary-rgb'] = rgbTriple(oklchToRgb(accentLightness(resolved), accentC, accentH))
  props['--fs'] = theme.fontSize === 'small' ? '0.92' : theme.fontSize === 'large' ? '1.1' : '1'
  props['--qiv-user-animation-speed'] =
    theme.animationSpeed === 'slow' ? '1.5' : theme.animationSpeed === 'fast' ? '0.6' : '1'

  // The welcome screen's glow follows the accent hue until the pointer moves.
  Object.assign(props, welcomeColours(accentH))
  return { resolved, props }
}

/** Colours of the welcome screen for one hue (it recolours them as the pointer moves). */
export function welcomeColours(h: number): Record<string, string> {
  return {
    '--welcome-glow': oklchCss(0.72, 0.17, h, 0.4),
    '--welcome-wash': oklchCss(0.7, 0.14, h, 0.15),
    '--welcome-dot': oklchCss(0.68, 0.18, h),
    '--welcome-dot-ring': oklchCss(0.7, 0.16, h, 0.32),
    '--welcome-text-glow': oklchCss(0.72, 0.17, h, 0.3),
  }
}

export function applyTheme(theme: ThemeInputs | ThemeSettings | undefined | null): void {
  if (typeof document === 'undefined') return
  const root = document.documentElement
  const { resolved, props } = themeProperties(theme ?? {})
  for (const [name, value] of Object.entries(props)) root.style.setProperty(name, value)
  root.setAttribute('data-theme', resolved)
  root.style.setProperty('color-scheme', resolved === 'light' ? 'light' : 'dark')
  root.style.removeProperty('zoom')
}
