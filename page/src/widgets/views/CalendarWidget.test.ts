import { describe, expect, it } from 'vitest';
import { dayNumberCap, readNumSize, readWeeks } from './CalendarWidget';

describe('calendar widget stored settings', () => {
  it.each([
    [null, 0],
    ['2', 2],
    ['9', 4],
    ['-1', 0],
    ['2.5', 0],
    ['', 0],
    ['x', 0],
  ])('weeks %j reads as %d', (raw, want) => expect(readWeeks(raw)).toBe(want));

  it.each([
    [null, 100],
    ['70', 70],
    ['170', 170],
    ['300', 100],
    ['69', 100],
    ['abc', 100],
  ])('number size %j reads as %d', (raw, want) => expect(readNumSize(raw)).toBe(want));
});

describe('day number size a cell holds', () => {
  // Two tabular digits of the widget's type are some 1.3 of its size wide.
  const digits = 1.306;
  it('leaves the 100 % number as it is in the widget at its own size', () => {
    expect(dayNumberCap(34, 34, 8.5, digits)).toBeGreaterThan(1.081 * 16);
  });

  it.each([
    // cell width, height, inset
    [34, 34, 3],
    [34, 20, 3],
    [60, 55, 3],
  ])('a %d x %d cell with a %d px inset: two digits end inside it', (w, h, inset) => {
    const cap = dayNumberCap(w, h, inset, digits);
    expect(inset + cap * digits).toBeLessThanOrEqual(w - 1);
    expect(inset + cap).toBeLessThanOrEqual(h - 1);
  });

  it('gives no limit before the cell has a size', () => {
    expect(dayNumberCap(0, 0, 8.5, digits)).toBe(Number.POSITIVE_INFINITY);
  });
});
