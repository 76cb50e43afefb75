import { describe, expect, it } from 'vitest'
import { markRowEdges, ROW_EDGE_CLASS } from './toolbarRows'

// A toolbar laid out by hand: each child's row is given, as wrapping would place it.
function bar(rows: (string | number)[]): HTMLElement {
  const el = document.createElement('div')
  rows.forEach((item, i) => {
    const child = document.createElement(item === 'sep' ? 'span' : 'button')
    if (item === 'sep') child.className = 'rte-sep'
    const row = typeof item === 'number' ? item : (rows[i - 1] as number)
    const top = row * 32
    child.getBoundingClientRect = () => ({ top: top + (item === 'sep' ? 6 : 0), height: item === 'sep' ? 16 : 28 }) as DOMRect
    el.appendChild(child)
  })
  return el
}

describe('toolbar separators at row edges', () => {
  it.each([
    ['one row', [0, 'sep', 0, 'sep', 0], [false, false]],
    ['a separator ending the first row', [0, 0, 'sep', 1, 'sep', 1], [true, false]],
    ['a separator alone between two rows', [0, 'sep', 1, 1], [true]],
    ['a separator last in the bar', [0, 0, 'sep'], [true]],
  ] as const)('%s', (_name, layout, edges) => {
    const el = bar([...layout])
    markRowEdges(el)
    expect(Array.from(el.querySelectorAll('.rte-sep'), (s) => s.classList.contains(ROW_EDGE_CLASS))).toEqual(edges)
  })
})
