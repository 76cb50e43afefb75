import { describe, expect, it } from 'vitest';
import { readNumSize, readWeeks } from './CalendarWidget';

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
