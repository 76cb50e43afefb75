import { useEffect, useState } from 'react'
import { todayKey } from '../tasks/dateKey'

/** Milliseconds from a time to the next local midnight, never below 0. */
export function msUntilNextMidnight(at: Date | number = Date.now()): number {
  const now = new Date(at)
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 0, 0, 0, 0)
  return Math.max(0, next.getTime() - now.getTime())
}

/** Today's date key, renewed after midnight, on focus and when the page becomes visible. */
export function useTodayDate(): string {
  const [today, setToday] = useState(todayKey)
  useEffect(() => {
    const renew = () => setToday((cur) => {
      const now = todayKey()
      return now === cur ? cur : now
    })
    let timer: ReturnType<typeof setTimeout>
    const arm = () => {
      timer = setTimeout(() => {
        renew()
        arm()
      }, msUntilNextMidnight() + 1000)
    }
    renew()
    arm()
    const onVisible = () => {
      if (document.visibilityState === 'visible') renew()
    }
    window.addEventListener('focus', renew)
    document.addEventListener('visibilitychange', onVisible)
    return () => {
      clearTimeout(timer)
      window.removeEventListener('focus', renew)
      document.removeEventListener('visibilitychange', onVisible)
    }
  }, [])
  return today
}
