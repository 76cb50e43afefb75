import { describe, expect, it } from 'vitest'
import { takeRendererEndedMarker } from './rendererEnded'

// A stand-in address bar: the location the page reads and the history entry it rewrites.
function addressBar(href: string) {
  let current = href
  const loc = {
    get href() {
      return current
    },
  } as Location
  const hist = {
    state: { kept: true },
    replaceState(_state: unknown, _title: string, url: string) {
      current = new URL(url, current).href
    },
  } as unknown as History
  return { loc, hist, href: () => current }
}

describe('takeRendererEndedMarker', () => {
  it.each([
    ['corvane://app/index.html?after=renderer-ended', true, 'corvane://app/index.html'],
    ['corvane://app/widget.html?w=calendar&after=renderer-ended', true, 'corvane://app/widget.html?w=calendar'],
    ['corvane://app/index.html', false, 'corvane://app/index.html'],
    ['corvane://app/index.html?after=restore', false, 'corvane://app/index.html?after=restore'],
  ])('%s', (href, marked, left) => {
    const bar = addressBar(href)
    expect(takeRendererEndedMarker(bar.loc, bar.hist)).toBe(marked)
    expect(bar.href()).toBe(left)
  })

  it('is taken once: a later reload of the same document is an ordinary start', () => {
    const bar = addressBar('corvane://app/index.html?after=renderer-ended')
    expect(takeRendererEndedMarker(bar.loc, bar.hist)).toBe(true)
    expect(takeRendererEndedMarker(bar.loc, bar.hist)).toBe(false)
  })
})
