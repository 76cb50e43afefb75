import { describe, expect, it } from 'vitest';
import { rowPieces, rowsMeeting, type RowPiece } from './windowRows';

const GAP = 1;
const HEIGHTS = [41, 60, 41, 79, 41, 41, 60, 41, 41, 41];
// The list's height as laid out: every row and a gap between each two.
const fullHeight = (hs: readonly number[]) => hs.reduce((a, b) => a + b, 0) + GAP * Math.max(0, hs.length - 1);
const piecesHeight = (pieces: RowPiece[]) => fullHeight(pieces.map((p) => ('row' in p ? HEIGHTS[p.row] : p.height)));

describe('the rows built of a long list', () => {
  it.each([
    { span: { start: 0, end: 10 }, kept: [], built: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9] },
    { span: { start: 3, end: 6 }, kept: [], built: [3, 4, 5] },
    { span: { start: 3, end: 6 }, kept: [0, 9], built: [0, 3, 4, 5, 9] },
    { span: { start: 0, end: 2 }, kept: [1, 8, 8, -1, 10], built: [0, 1, 8] },
    { span: { start: 9, end: 12 }, kept: [0], built: [0, 9] },
    { span: { start: 5, end: 5 }, kept: [], built: [] },
  ])('built $built from $span and $kept take the whole list’s room, gaps between', ({ span, kept, built }) => {
    const pieces = rowPieces(HEIGHTS, GAP, span, kept);
    expect(pieces.filter((p) => 'row' in p).map((p) => ('row' in p ? p.row : -1))).toEqual(built);
    expect(piecesHeight(pieces)).toBe(fullHeight(HEIGHTS));
    // Every row is either built or stood in for, once, in order.
    const covered = pieces.flatMap((p) => ('row' in p ? [p.row] : Array.from({ length: p.gapTo - p.gapFrom }, (_, i) => p.gapFrom + i)));
    expect(covered).toEqual(HEIGHTS.map((_, i) => i));
  });

  it.each([
    { top: 0, bottom: 41, span: { start: 0, end: 1 } },
    { top: 0, bottom: 42, span: { start: 0, end: 1 } },
    { top: 0, bottom: 43, span: { start: 0, end: 2 } },
    { top: 40, bottom: 100, span: { start: 0, end: 2 } },
    { top: 41, bottom: 100, span: { start: 1, end: 2 } },
    { top: 42, bottom: 103, span: { start: 1, end: 2 } },
    { top: 42, bottom: 104, span: { start: 1, end: 3 } },
    { top: -500, bottom: -1, span: { start: 0, end: 0 } },
    { top: 5000, bottom: 6000, span: { start: 10, end: 10 } },
    { top: -100, bottom: 5000, span: { start: 0, end: 10 } },
  ])('the rows meeting $top to $bottom px are $span', ({ top, bottom, span }) => {
    expect(rowsMeeting(HEIGHTS, GAP, top, bottom)).toEqual(span);
  });
});
