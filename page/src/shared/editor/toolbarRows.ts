// The toolbar's group separators mark a break between two groups of buttons
// on one row. Where the toolbar wraps, a separator that would end or start a
// row is hidden (it keeps its width, so hiding it never moves the wrap).

import { useLayoutEffect, type RefObject } from 'react'

export const ROW_EDGE_CLASS = 'rte-sep-edge'

/** Whether two boxes sit on the same row: their vertical middles are within half the smaller height. */
export function sameRow(a: { top: number; height: number }, b: { top: number; height: number }): boolean {
  return Math.abs(a.top + a.height / 2 - (b.top + b.height / 2)) < Math.min(a.height, b.height) / 2
}

/** Marks each separator of the bar that has no neighbour beside it on its own row. */
export function markRowEdges(bar: HTMLElement): void {
  const box = (el: Element) => {
    const r = el.getBoundingClientRect()
    return { top: r.top, height: r.height }
  }
  for (const sep of Array.from(bar.querySelectorAll<HTMLElement>('.rte-sep'))) {
    const prev = sep.previousElementSibling
    const next = sep.nextElementSibling
    const here = box(sep)
    const edge = !prev || !next || !sameRow(box(prev), here) || !sameRow(here, box(next))
    sep.classList.toggle(ROW_EDGE_CLASS, edge)
  }
}

export function useSeparatorsAtRowEdges(bar: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = bar.current
    if (!el) return
    markRowEdges(el)
    if (typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(() => markRowEdges(el))
    observer.observe(el)
    return () => observer.disconnect()
  }, [bar])
}
