// Short notices raised from anywhere in the page. Nothing is queued: a toast
// raised while no ToastHost is mounted (welcome screen, setup, widget windows)
// is dropped.
import { useCallback, useEffect, useState } from 'react'
import { createPortal } from 'react-dom'

export type ToastType = 'info' | 'error' | 'success'

export interface ToastOptions {
  timeout?: number
  undo?: () => void
}

export interface ToastItem extends ToastOptions {
  id: string
  type: ToastType
  message: string
}

export const DEFAULT_TOAST_TIMEOUT = 5000

type Listener = (item: ToastItem) => void
const listeners: Listener[] = []

function newToastId(): string {
  const c = typeof crypto !== 'undefined' ? crypto : undefined
  if (c && typeof c.randomUUID === 'function') return c.randomUUID()
  let rand = ''
  for (let i = 0; i < 7; i++) rand += Math.floor(Math.random() * 36).toString(36)
  return `t-${Date.now()}-${rand}`
}

function raise(type: ToastType, message: string, options: ToastOptions = {}): string {
  const item: ToastItem = { id: newToastId(), type, message, ...options }
  for (const l of listeners.slice()) l(item)
  return item.id
}

export const toast = {
  info: (message: string, options?: ToastOptions) => raise('info', message, options),
  error: (message: string, options?: ToastOptions) => raise('error', message, options),
  success: (message: string, options?: ToastOptions) => raise('success', message, options),
}

export function addToastListener(listener: Listener): () => void {
  listeners.push(listener)
  return () => {
    const i = listeners.indexOf(listener)
    if (i >= 0) listeners.splice(i, 1)
  }
}

export function useToasts(): { items: ToastItem[]; dismiss: (id: string) => void } {
  const [items, setItems] = useState<ToastItem[]>([])
  const dismiss = useCallback((id: string) => {
    setItems((cur) => (cur.some((t) => t.id === id) ? cur.filter((t) => t.id !== id) : cur))
  }, [])
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>()
    const off = addToastListener((item) => {
      setItems((cur) => [...cur, item])
      const timer = setTimeout(() => {
        timers.delete(timer)
        dismiss(item.id)
      }, item.timeout ?? DEFAULT_TOAST_TIMEOUT)
      timers.add(timer)
    })
    return () => {
      off()
      timers.forEach(clearTimeout)
    }
  }, [dismiss])
  return { items, dismiss }
}

export function ToastHost() {
  const { items, dismiss } = useToasts()
  if (typeof document === 'undefined') return null
  return createPortal(
    <div className="toast-host" aria-live="polite">
      {items.map((t) => (
        <div key={t.id} className={`toast toast-${t.type}`} role={t.type === 'error' ? 'alert' : 'status'}>
          <span className="toast-msg">{t.message}</span>
          {t.undo && (
            <button
              type="button"
              className="toast-undo"
              onClick={() => {
                t.undo?.()
                dismiss(t.id)
              }}
            >
              실행 취소
            </button>
          )}
          <button type="button" className="toast-close" aria-label="dismiss" onClick={() => dismiss(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>,
    document.body,
  )
}
