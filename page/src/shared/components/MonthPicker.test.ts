import { describe, expect, it } from 'vitest'
import { placeMonthPopover, typedYear } from './MonthPicker'

describe('month picker', () => {
  it.each([
    ['2027', '2027', 2027],
    ['20a2x7', '2027', 2027],
    ['20271', '2027', 2027],
    ['1899', '1899', null],
    ['3000', '3000', null],
    ['202', '202', null],
  ])('typing %j keeps %j and gives %s', (text, digits, year) => {
    expect(typedYear(text)).toEqual({ digits, year })
  })

  it('opens above a trigger near the bottom when there is more room above', () => {
    const p = placeMonthPopover({ top: 650, bottom: 670, left: 100 }, { width: 1000, height: 700 }, 220)
    expect(p.top).toBe(650 - 8 - 220)
  })

  it('opens below otherwise and keeps inside the viewport', () => {
    expect(placeMonthPopover({ top: 50, bottom: 70, left: 900 }, { width: 1000, height: 700 }, undefined)).toEqual({ top: 78, left: 748, width: 240 })
  })

  it.each([
    [250, 226],
    [100, 160],
  ])('in a window %s wide it is %s wide', (vw, width) => {
    expect(placeMonthPopover({ top: 10, bottom: 30, left: 0 }, { width: vw, height: 700 }, 200).width).toBe(width)
  })
})
