import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react'
import { useDismiss } from '../useDismiss'

export interface MenuPopoverProps {
  button: (open: boolean, toggle: () => void) => ReactNode
  width?: number
  closeOnSelect?: boolean
  children?: ReactNode
}

// Room kept between an open menu and the window's edges.
const EDGE = 8

// The product of the zoom factors of an element and its ancestors (the app
// container is zoomed by the font-size setting).
function effectiveZoom(el: Element): number {
  let zoom = 1
  for (let e: Element | null = el; e; e = e.parentElement) zoom *= parseFloat(getComputedStyle(e).zoom) || 1
  return zoom
}

// Moves an open menu left by as much as it would reach past the window's
// right edge (never past its left one), so a trigger near that edge still
// shows its whole menu; followed on window resizes. Inside a zoomed container
// this engine answers element boxes in the container's own pixels, not the
// window's: the window's edge is converted to whichever the box is given in.
function useMenuInView(menu: RefObject<HTMLDivElement | null>, open: boolean) {
  useLayoutEffect(() => {
    const el = menu.current
    if (!open || !el) return
    const place = () => {
      el.style.marginLeft = ''
      const r = el.getBoundingClientRect()
      const perCssPx = el.offsetWidth > 0 ? r.width / el.offsetWidth : 1
      const perWindowPx = perCssPx / effectiveZoom(el)
      const over = r.right - (window.innerWidth - EDGE) * perWindowPx
      const shift = Math.min(over, r.left - EDGE * perWindowPx)
      if (over > 0 && shift > 0) el.style.marginLeft = `${-shift / perCssPx}px`
    }
    place()
    window.addEventListener('resize', place)
    return () => window.removeEventListener('resize', place)
  }, [menu, open])
}

export function MenuPopover({ button, width = 188, closeOnSelect = true, children }: MenuPopoverProps) {
  const [open, setOpen] = useState(false)
  const wrap = useRef<HTMLDivElement>(null)
  const menu = useRef<HTMLDivElement>(null)
  useMenuInView(menu, open)
  useDismiss(open, setOpen, wrap)
  return (
    <div ref={wrap} style={{ position: 'relative' }}>
      {button(open, () => setOpen((o) => !o))}
      {open && (
        <div ref={menu} className="menupop fade" role="menu" style={{ width }} onClick={closeOnSelect ? () => setOpen(false) : undefined}>
          {children}
        </div>
      )}
    </div>
  )
}

export function ConfirmationTitle({ children }: { children?: ReactNode }) {
  return (
    <p className="confirmation-title" tabIndex={0}>
      {children}
    </p>
  )
}
