// A page's repeating step (a clock's tick, a poll, a refresh) that waits
// while the page is hidden: the engine runs hidden pages' timers at full
// rate (the shell switches its throttling off for the alarms), and a step
// whose result nobody sees would wake the page, and through its calls the
// program, for nothing. A step that came due while the page was hidden runs
// the moment it is shown, and the steps go on from there.
//   const stop = everyWhileShown(poll, 2000)

/** Whether the page is hidden (a hidden window, one never shown, a minimised one). */
export const pageHidden = (doc: Document = document): boolean => doc.visibilityState === 'hidden'

/**
 * Runs `step` every `ms` while the page is shown, as `setInterval` would;
 * nothing runs while it is hidden. The answer stops it.
 */
export function everyWhileShown(step: () => void, ms: number, doc: Document = document): () => void {
  let lastRun = Date.now()
  let interval: ReturnType<typeof setInterval> | null = null
  let catchUp: ReturnType<typeof setTimeout> | null = null
  const run = () => {
    lastRun = Date.now()
    step()
  }
  const halt = () => {
    if (interval !== null) clearInterval(interval)
    if (catchUp !== null) clearTimeout(catchUp)
    interval = catchUp = null
  }
  const resume = () => {
    halt()
    const wait = lastRun + ms - Date.now()
    if (wait > 0) {
      catchUp = setTimeout(() => {
        catchUp = null
        run()
        interval = setInterval(run, ms)
      }, wait)
      return
    }
    run()
    interval = setInterval(run, ms)
  }
  const onVisibility = () => (pageHidden(doc) ? halt() : resume())
  doc.addEventListener('visibilitychange', onVisibility)
  if (!pageHidden(doc)) interval = setInterval(run, ms)
  return () => {
    doc.removeEventListener('visibilitychange', onVisibility)
    halt()
  }
}
