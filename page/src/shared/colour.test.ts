import { describe, expect, it } from 'vitest'
import { hexToAccent, oklchToRgb, parseHexColor, rgbToOklch } from './colour'

describe('oklchToRgb', () => {
  it.each([
    [0.6, 0.09, 55, { r: 170, g: 113, b: 74 }],
    [0.74, 0.09, 55, { r: 215, g: 156, b: 115 }],
    [0.76, 0.09, 55, { r: 222, g: 162, b: 121 }],
    // Outside the gamut: the blue channel is cut at 255, no gamut mapping.
    [0.76, 0.18, 250, { r: 69, g: 182, b: 255 }],
    [1, 0, 0, { r: 255, g: 255, b: 255 }],
    [0, 0, 0, { r: 0, g: 0, b: 0 }],
  ])('oklch(%s %s %s)', (L, C, H, rgb) => {
    expect(oklchToRgb(L, C, H)).toEqual(rgb)
  })
})

describe('rgbToOklch', () => {
  it('round-trips an in-gamut colour', () => {
    const { L, C, H } = rgbToOklch(170, 113, 74)
    expect(oklchToRgb(L, C, H)).toEqual({ r: 170, g: 113, b: 74 })
  })
  it('gives a hue in 0..360 for colours with a negative angle', () => {
    const { H } = rgbToOklch(120, 60, 200)
    expect(H).toBeGreaterThanOrEqual(0)
    expect(H).toBeLessThan(360)
  })
})

describe('hexToAccent', () => {
  it.each(['#a98a4e', 'a98a4e', '#A98A4E', '  #a98a4e\t'])('reads %j as hue 83, chroma 0.087', (text) => {
    expect(hexToAccent(text)).toEqual({ hue: 83, chroma: 0.087 })
  })
  it('bounds the chroma of pure red to 0.18', () => {
    expect(hexToAccent('ff0000')).toEqual({ hue: 29, chroma: 0.18 })
  })
  it.each(['#fff', 'red', '#a98a4', '#a98a4e0', '', 'rgb(1,2,3)', null, 42])('refuses %j', (text) => {
    expect(parseHexColor(text)).toBeNull()
    expect(hexToAccent(text)).toBeNull()
  })
})
