import { useEffect, useRef, useState, type ReactNode } from 'react'

export interface MenuPopoverProps {
  button: (open: boolean, toggle: () => void) => ReactNode
  width?: number
  closeOnSelect?: boolean
  children?: ReactNode
}

export function MenuPopover({ button, width = 188, closeOnSelect = true, children }: MenuPopoverProps) {
  const [open, setOpen] = useState(false)
  const wrap = useRef<HTMLDivElement>(null)
  useEffect(() => {
    if (!open) return
    const onDown = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false)
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false)
    }
    document.addEventListener('mousedown', onDown)
    document.addEventListener('keydown', onKey)
    return () => {
      document.removeEventListener('mousedown', onDown)
      document.removeEventListener('keydown', onKey)
    }
  }, [open])
  return (
    <div ref={wrap} style={{ position: 'relative' }}>
      {button(open, () => setOpen((o) => !o))}
      {open && (
        <div className="menupop fade" role="menu" style={{ width }} onClick={closeOnSelect ? () => setOpen(false) : undefined}>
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
