import { useEffect, useRef, useState, type ReactNode } from 'react'
import { createPortal } from 'react-dom'

export interface ModalDialogProps {
  /** The backdrop's class; the views keep their own backdrops. */
  overlayClassName?: string
  /** The dialog box's classes. */
  className: string
  /** Cancel, the backdrop and Escape all end up here. */
  onCancel: () => void
  children?: ReactNode
}

/**
 * A modal question over the whole window. Escape cancels it, as a click on the
 * backdrop does; on opening the focus moves to its element marked
 * `data-autofocus` (unless something inside took it already), else to the box,
 * and on closing it goes back to where it was, if that is still there to take
 * it (a button shown only under the pointer is hidden once the backdrop took
 * the pointer).
 *
 * Rendered at the document's end: the dashboard's content area is a layout
 * containment boundary and would keep the backdrop off the sidebar.
 */
export function ModalDialog({ overlayClassName = 'modal-overlay', className, onCancel, children }: ModalDialogProps) {
  // Read while rendering, before any child's own autofocus moves it.
  const [opener] = useState(() => document.activeElement)
  const box = useRef<HTMLDivElement>(null)
  const cancel = useRef(onCancel)
  const pressedOnBackdrop = useRef(false)

  useEffect(() => {
    cancel.current = onCancel
  }, [onCancel])

  useEffect(() => {
    const dialog = box.current
    if (dialog && !dialog.contains(document.activeElement)) {
      const first = dialog.querySelector<HTMLElement>('[data-autofocus]') ?? dialog
      first.focus()
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing || e.keyCode === 229) return
      e.preventDefault()
      cancel.current()
    }
    window.addEventListener('keydown', onKey)
    return () => {
      window.removeEventListener('keydown', onKey)
      const now = document.activeElement
      const focusLeftWithDialog = !now || now === document.body || !!dialog?.contains(now)
      if (focusLeftWithDialog && opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true })
    }
  }, [opener])

  // Only a click that also began on the backdrop cancels: a text selection
  // dragged out of the box ends there without meaning it.
  return createPortal(
    <div
      className={overlayClassName}
      onMouseDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressedOnBackdrop.current) cancel.current()
        pressedOnBackdrop.current = false
      }}
    >
      <div ref={box} className={className} role="dialog" aria-modal="true" tabIndex={-1} onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>,
    document.body,
  )
}
