// A year-and-month chooser: a trigger showing the caller's label, and a
// popover with a year row and a grid of the twelve months.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { createPortal } from 'react-dom'
import { useTranslation } from 'react-i18next'
import { useDismiss } from '../useDismiss'
import { useTodayDate } from '../useTodayDate'
import { Icon } from './Icon'

export interface MonthPickerProps {
  year: number
  /** 0..11 */
  month: number
  onChange: (v: { year: number; month: number }) => void
  label: ReactNode
  className?: string
}

export const MIN_YEAR = 1900
export const MAX_YEAR = 2999
const MARGIN = 12
const GAP = 8
const WIDTH = 240

const clampYear = (y: number) => Math.min(MAX_YEAR, Math.max(MIN_YEAR, y))

export interface Placement {
  top: number
  left: number
  width: number
}

/** Where the popover goes for a trigger rectangle and the viewport size. */
export function placeMonthPopover(
  trigger: { top: number; bottom: number; left: number },
  viewport: { width: number; height: number },
  measuredHeight: number | undefined,
): Placement {
  const width = Math.min(WIDTH, Math.max(160, viewport.width - 2 * MARGIN))
  const height = measuredHeight ?? 220
  const below = viewport.height - trigger.bottom - MARGIN
  const above = trigger.top - MARGIN
  const top =
    below < height + GAP && above > below
      ? Math.max(MARGIN, trigger.top - GAP - height)
      : Math.min(trigger.bottom + GAP, Math.max(MARGIN, viewport.height - MARGIN - height))
  const left = Math.min(Math.max(MARGIN, trigger.left), Math.max(MARGIN, viewport.width - MARGIN - width))
  return { top, left, width }
}

/** Digits of a typed year, at most four; a full year in range when complete. */
export function typedYear(text: string): { digits: string; year: number | null } {
  const digits = text.replace(/\D/g, '').slice(0, 4)
  const n = Number(digits)
  return { digits, year: digits.length === 4 && n >= MIN_YEAR && n <= MAX_YEAR ? n : null }
}

// The popover's month names of each language, made once: a date format is
// costly to build, and the calendar's toolbar draws the picker with every
// change of the month shown.
const monthNamesOf = new Map<string, string[]>()
function shortMonthNames(lang: string): string[] {
  let names = monthNamesOf.get(lang)
  if (!names) {
    const format = new Intl.DateTimeFormat(lang, { month: 'short' })
    names = Array.from({ length: 12 }, (_, m) => format.format(new Date(2000, m, 1)))
    monthNamesOf.set(lang, names)
  }
  return names
}

export function MonthPicker({ year, month, onChange, label, className }: MonthPickerProps) {
  const { t, i18n } = useTranslation()
  const today = useTodayDate()
  const [open, setOpen] = useState(false)
  const [typed, setTyped] = useState<string | null>(null)
  const [place, setPlace] = useState<Placement | null>(null)
  const wrap = useRef<HTMLSpanElement>(null)
  const trigger = useRef<HTMLButtonElement>(null)
  const pop = useRef<HTMLDivElement>(null)
  const yearField = useRef<HTMLInputElement>(null)

  const lang = i18n.language === 'ko' ? 'ko-KR' : 'en-US'
  const monthNames = shortMonthNames(lang)
  const todayYear = Number(today.slice(0, 4))
  const todayMonth = Number(today.slice(5, 7)) - 1

  const measure = useCallback(() => {
    const r = trigger.current?.getBoundingClientRect()
    if (!r) return
    setPlace(placeMonthPopover(r, { width: window.innerWidth, height: window.innerHeight }, pop.current?.offsetHeight || undefined))
  }, [])

  useLayoutEffect(() => {
    if (!open) {
      setPlace(null)
      return
    }
    measure()
    const again = () => measure()
    window.addEventListener('resize', again)
    window.addEventListener('scroll', again, true)
    return () => {
      window.removeEventListener('resize', again)
      window.removeEventListener('scroll', again, true)
    }
  }, [open, measure])

  useDismiss(open, setOpen, wrap, pop, yearField)

  const step = (d: number) => {
    setTyped(null)
    onChange({ year: clampYear(year + d), month })
  }

  return (
    <span ref={wrap} className={`monthpicker${className ? ` ${className}` : ''}`}>
      <button
        ref={trigger}
        type="button"
        className="mp-trigger"
        title={t('calendar.pick_month', 'Pick year and month')}
        aria-label={t('calendar.pick_month', 'Pick year and month')}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => {
          setTyped(null)
          setOpen((o) => !o)
        }}
      >
        {/* One box for the label: the button's gap would otherwise part its pieces, 2026 and 년 among them. */}
        <span className="mp-label">{label}</span>
        <Icon name="chevronDown" size={14} stroke={1.9} className={open ? 'mp-chevron open' : 'mp-chevron'} />
      </button>
      {open &&
        createPortal(
          <div
            ref={pop}
            className="mp-pop"
            role="dialog"
            aria-label={t('calendar.pick_month', 'Pick year and month')}
            style={{
              position: 'fixed',
              zIndex: 2000,
              top: place?.top ?? 0,
              left: place?.left ?? 0,
              width: place?.width ?? WIDTH,
              visibility: place ? 'visible' : 'hidden',
            }}
          >
            <div className="mp-yearrow">
              <button type="button" className="mp-step" aria-label={t('calendar.prev_year', 'Previous year')} onClick={() => step(-1)}>
                <Icon name="chevronLeft" size={15} stroke={1.9} />
              </button>
              <input
                ref={yearField}
                className="mp-year"
                inputMode="numeric"
                aria-label={t('calendar.year', 'Year')}
                placeholder={String(year)}
                value={typed ?? String(year)}
                onFocus={(e) => {
                  setTyped('')
                  e.currentTarget.select()
                }}
                onBlur={() => setTyped(null)}
                onChange={(e) => {
                  const { digits, year: y } = typedYear(e.target.value)
                  setTyped(digits)
                  if (y !== null) onChange({ year: y, month })
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') e.currentTarget.blur()
                  else if (e.key === 'Escape') {
                    e.preventDefault()
                    setTyped(null)
                    e.currentTarget.blur()
                  } else if (e.key === 'ArrowUp') {
                    e.preventDefault()
                    step(1)
                  } else if (e.key === 'ArrowDown') {
                    e.preventDefault()
                    step(-1)
                  }
                }}
              />
              <button type="button" className="mp-step" aria-label={t('calendar.next_year', 'Next year')} onClick={() => step(1)}>
                <Icon name="chevronRight" size={15} stroke={1.9} />
              </button>
            </div>
            <div className="mp-grid">
              {monthNames.map((name, m) => {
                const cls = ['mp-month', m === month && 'active', year === todayYear && m === todayMonth && 'is-today'].filter(Boolean).join(' ')
                return (
                  <button
                    key={m}
                    type="button"
                    className={cls}
                    aria-current={m === month ? 'true' : undefined}
                    onClick={() => {
                      onChange({ year, month: m })
                      setOpen(false)
                    }}
                  >
                    {name}
                  </button>
                )
              })}
            </div>
          </div>,
          document.body,
        )}
    </span>
  )
}
