import { useEffect, type RefObject } from 'react'

/**
 * While `open`, a mousedown outside `area` (and outside `popup`, for a popup
 * drawn elsewhere in the page) or Escape closes it. Escape typed into
 * `escapeField`, which gives the key a meaning of its own, is left to it.
 */
export function useDismiss(
  open: boolean,
  setOpen: (open: boolean) => void,
  area: RefObject<Element | null>,
  popup?: RefObject<Element | null>,
  escapeField?: RefObject<Element | null>,
): void {
  useEffect(() => {
    if (!open) return
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node
      if (area.current?.contains(target) || popup?.current?.contains(target)) return
      setOpen(false)
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && (!escapeField || e.target !== escapeField.current)) setOpen(false)
    }
    document.addEventListener('mousedown', onDown)
    document.addEventListener('keydown', onKey)
    return () => {
      document.removeEventListener('mousedown', onDown)
      document.removeEventListener('keydown', onKey)
    }
  }, [open, setOpen, area, popup, escapeField])
}
