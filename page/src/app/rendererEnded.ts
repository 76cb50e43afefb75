// A page whose renderer ended is loaded again by the native side with the
// marker "after=renderer-ended" in its address: the main window then comes
// back on its dashboard, with a short notice, instead of starting over at
// the welcome screen. The marker is taken out of the address at once, so a
// later reload of the page (after a restore) is an ordinary start again.
export const RENDERER_ENDED_PARAM = 'after'
export const RENDERER_ENDED_VALUE = 'renderer-ended'

/** True once per document loaded again after its renderer ended. */
export function takeRendererEndedMarker(loc: Location = location, hist: History = history): boolean {
  const url = new URL(loc.href)
  if (url.searchParams.get(RENDERER_ENDED_PARAM) !== RENDERER_ENDED_VALUE) return false
  url.searchParams.delete(RENDERER_ENDED_PARAM)
  hist.replaceState(hist.state, '', url.pathname + url.search + url.hash)
  return true
}
