import { beforeEach, describe, expect, it } from 'vitest'
import { applyTheme, matchAccentPreset, matchBaseTone, themeProperties } from './theme'

const base = { accentHue: 55, accentChroma: 0.09, baseHue: 75, baseTint: 1, fontSize: 'medium', animationSpeed: 'normal', blueLightFilter: false }

describe('accent matching', () => {
  it.each([
    [145, 0.09, 'Sage'],
    [145, 0.091, 'Sage'],
    [55, 0.09, 'Clay'],
    [25, 0.1, 'Ember'],
    // Neighbouring slider steps never match, whichever side floating point lands on.
    [55, 0.085, undefined],
    [55, 0.095, undefined],
    [145, 0.095, undefined],
    [146, 0.09, undefined],
  ])('hue %s chroma %s -> %s', (h, c, label) => {
    expect(matchAccentPreset(h, c)?.label).toBe(label)
  })

  it('matches every preset reached by stepping a slider from 0 in 0.005 steps', () => {
    let c = 0
    const hits: number[] = []
    for (let i = 0; i <= 36; i++, c += 0.005) if (matchAccentPreset(55, c)) hits.push(i)
    expect(hits).toEqual([18])
  })

  it.each([
    [75, 1, 'Warm'],
    [75, 0, 'Mono'],
    [20, 1.2, 'Rose'],
    [20, 1.25, undefined],
  ])('base hue %s tint %s -> %s', (h, t, label) => {
    expect(matchBaseTone(h, t)?.label).toBe(label)
  })
})

describe('applyTheme', () => {
  beforeEach(() => {
    document.documentElement.removeAttribute('style')
    document.documentElement.removeAttribute('data-theme')
  })

  it.each([
    ['dark', 'dark', '215, 156, 115'],
    ['light', 'light', '170, 113, 74'],
    ['grey', 'dark', '222, 162, 121'],
  ])('mode %s: colour scheme %s, accent %s', (mode, scheme, rgb) => {
    applyTheme({ ...base, mode })
    const root = document.documentElement
    expect(root.getAttribute('data-theme')).toBe(mode)
    expect(root.style.getPropertyValue('color-scheme')).toBe(scheme)
    expect(root.style.getPropertyValue('--qiv-primary-rgb')).toBe(rgb)
    expect(root.style.getPropertyValue('--accent')).toMatch(/^#[0-9a-f]{6}$/)
  })

  it('writes no colour the engine cannot render', () => {
    for (const mode of ['light', 'dark', 'grey']) {
      const { props } = themeProperties({ ...base, mode })
      for (const value of Object.values(props)) expect(value).not.toMatch(/oklch|color-mix/)
    }
  })

  it('treats values it does not know as the defaults', () => {
    applyTheme({ ...base, mode: 'neon', fontSize: 'huge', animationSpeed: 'warp' })
    const root = document.documentElement
    expect(root.getAttribute('data-theme')).toBe('dark')
    expect(root.style.getPropertyValue('--fs')).toBe('1')
    expect(root.style.getPropertyValue('--qiv-user-animation-speed')).toBe('1')
  })

  it('makes every neutral achromatic with the Mono tone', () => {
    for (const mode of ['light', 'dark', 'grey']) {
      const { props } = themeProperties({ ...base, mode, baseTint: 0 })
      for (const name of ['--bg', '--surface', '--ink', '--line-2']) {
        const [r, g, b] = props[`${name}-rgb`].split(', ')
        expect(r).toBe(g)
        expect(g).toBe(b)
      }
    }
  })

  it.each([
    ['small', 'slow', '0.92', '1.5'],
    ['large', 'fast', '1.1', '0.6'],
  ])('font size %s and speed %s', (fontSize, animationSpeed, fs, speed) => {
    const { props } = themeProperties({ ...base, mode: 'dark', fontSize, animationSpeed })
    expect(props['--fs']).toBe(fs)
    expect(props['--qiv-user-animation-speed']).toBe(speed)
  })
})
