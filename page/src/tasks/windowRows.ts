// Which rows of a long day list are built: those near the scrolled view,
// plus the rows something holds on to (the focus and its neighbours, an open
// colour menu, a title being edited, the row being dragged). The rows left
// out are stood in for by gaps of their height, so the scroll bar, the place
// of every built row and the scrolling itself read as for the whole list.

/** A half-open span of row indices. */
export interface RowSpan {
  start: number;
  end: number;
}

/** A built row, or a run of rows left out that a gap of `height` stands in for. */
export type RowPiece = { row: number } | { gapFrom: number; gapTo: number; height: number };

/**
 * The rows that meet [top, bottom) of the list's own coordinates, given each
 * row's height and the gap between rows.
 */
export function rowsMeeting(heights: readonly number[], gap: number, top: number, bottom: number): RowSpan {
  let y = 0;
  let start = heights.length;
  let end = heights.length;
  for (let i = 0; i < heights.length; i++) {
    const next = y + heights[i];
    if (start === heights.length && next > top) start = i;
    if (y >= bottom) {
      end = i;
      break;
    }
    y = next + gap;
  }
  return { start: Math.min(start, end), end };
}

/**
 * The rows built and the gaps between them, in list order: the span and every
 * kept row (indices outside the list are ignored).
 */
export function rowPieces(heights: readonly number[], gap: number, span: RowSpan, kept: Iterable<number>): RowPiece[] {
  const built = new Set<number>();
  for (let i = Math.max(0, span.start); i < Math.min(heights.length, span.end); i++) built.add(i);
  for (const i of kept) if (i >= 0 && i < heights.length) built.add(i);
  const order = [...built].sort((a, b) => a - b);
  const pieces: RowPiece[] = [];
  let next = 0;
  const leaveOut = (to: number) => {
    if (to <= next) return;
    let height = gap * (to - next - 1);
    for (let i = next; i < to; i++) height += heights[i];
    pieces.push({ gapFrom: next, gapTo: to, height });
  };
  for (const i of order) {
    leaveOut(i);
    pieces.push({ row: i });
    next = i + 1;
  }
  leaveOut(heights.length);
  return pieces;
}
