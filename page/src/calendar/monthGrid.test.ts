import { describe, expect, it } from 'vitest';
import { cellChips, leadingDays, monthCells, trailingDays, widgetCells } from './monthGrid';

describe('month grid', () => {
  it.each([
    // year, month (0-based), week start, leading, trailing, cells
    { name: 'Feb 2026 from Sunday', y: 2026, m: 1, ws: 0, lead: 0, trail: 0, cells: 28 },
    { name: 'Feb 2026 from Monday', y: 2026, m: 1, ws: 1, lead: 6, trail: 1, cells: 35 },
    { name: 'Mar 2025 from Sunday', y: 2025, m: 2, ws: 0, lead: 6, trail: 5, cells: 42 },
    { name: 'Jan 2024 from Monday', y: 2024, m: 0, ws: 1, lead: 0, trail: 4, cells: 35 },
  ])('$name', ({ y, m, ws, lead, trail, cells }) => {
    expect(leadingDays(y, m, ws)).toBe(lead);
    expect(trailingDays(y, m, ws)).toBe(trail);
    const grid = monthCells(y, m, ws);
    expect(grid).toHaveLength(cells);
    expect(grid.filter((c) => !c.inMonth)).toHaveLength(lead + trail);
  });

  it('leading cells are the last days of the month before, trailing ones the first of the next', () => {
    const grid = monthCells(2025, 2, 0);
    expect(grid.slice(0, 6).map((c) => c.key)).toEqual([
      '2025-02-23', '2025-02-24', '2025-02-25', '2025-02-26', '2025-02-27', '2025-02-28',
    ]);
    expect(grid[6]).toMatchObject({ key: '2025-03-01', inMonth: true });
    expect(grid.slice(-5).map((c) => c.key)).toEqual(['2025-04-01', '2025-04-02', '2025-04-03', '2025-04-04', '2025-04-05']);
    const jan = monthCells(2025, 0, 0);
    expect(jan[0]).toMatchObject({ key: '2024-12-29', year: 2024, month: 11, inMonth: false });
  });

  it('the widget grid centres today’s week, or starts at the first week of another month', () => {
    const today = { year: 2025, month: 3, day: 19 }; // a Wednesday
    const around = widgetCells(2025, 2, 0, 3, today);
    expect(around).toHaveLength(21);
    expect(around[0].key).toBe('2025-03-09');
    const other = widgetCells(2025, 3, 0, 3, today);
    expect(other[0].key).toBe('2025-03-30');
    expect(widgetCells(2025, 2, 0, 0, today)).toHaveLength(42);
  });
});

describe('day cell entries', () => {
  it.each([
    // count, maxPerCell -> shown, more
    [2, 3, 2, 0],
    [5, 3, 3, 2],
    [6, 5, 5, 1],
    [16, 0, 16, 0],
    [3, 3, 3, 0],
    [0, 3, 0, 0],
  ])('%d entries, at most %d: %d shown, %d more', (count, max, shown, more) => {
    expect(cellChips(count, max)).toEqual({ shown, more });
  });
});
