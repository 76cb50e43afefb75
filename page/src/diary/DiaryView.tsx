// The diary: a lock screen while a password is set and the diary is locked,
// otherwise a month grid with search, the editor of one date, and the
// security pages that set, change or remove the password.

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { Icon } from '../shared/components/Icon'
import { MenuPopover } from '../shared/components/MenuPopover'
import { ModalDialog } from '../shared/components/ModalDialog'
import { MonthPicker } from '../shared/components/MonthPicker'
import { Switch } from '../shared/components/Switch'
import { RichTextEditor } from '../shared/editor/RichTextEditor'
import { editorFont, editorFonts } from '../shared/editor/html'
import { useSettingsStore } from '../shared/settingsStore'
import { useTodayDate } from '../shared/useTodayDate'
import { useTranslatedList } from '../tasks/DatePicker'
import { firstOfMonthOffset, parseDateKey } from '../tasks/dateKey'
import { diaryStore, useDiaryStore } from './diaryStore'
import { diaryMonthCells, displayText, entryFont, isWritten, longDate, searchEntries } from './diaryModel'
import { PasswordField } from './PasswordField'
import './diary.css'

export type DiaryMode = 'calendar' | 'editor' | 'securitySettings' | 'setPassword' | 'changePassword'

export const MIN_PASSWORD_LENGTH = 4
const SUCCESS_MS = 2000

interface CheckedPasswordFieldProps {
  shake: number
  error: boolean
  value: string
  setValue: (value: string) => void
  setError: (error: boolean) => void
  label: string
  onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => void
}

// The field whose password is checked: a wrong one marks it and shakes it
// (each new `shake` mounts it afresh, which plays the shake again), and
// typing clears the mark.
function CheckedPasswordField({ shake, error, value, setValue, setError, label, onKeyDown }: CheckedPasswordFieldProps) {
  return (
    <PasswordField
      key={shake}
      className={error ? 'wrong shake' : ''}
      value={value}
      onChange={(v) => {
        setValue(v)
        setError(false)
      }}
      placeholder="••••"
      label={label}
      autoFocus
      onKeyDown={onKeyDown}
    />
  )
}

function monthOfToday(today: string): { year: number; month0: number } {
  const p = parseDateKey(today)
  if (p) return { year: p.year, month0: p.month - 1 }
  const d = new Date()
  return { year: d.getFullYear(), month0: d.getMonth() }
}

export function DiaryView() {
  const { t, i18n } = useTranslation()
  const ko = i18n.language === 'ko'
  const today = useTodayDate()
  const entries = useDiaryStore((s) => s.entries)
  const password = useDiaryStore((s) => s.password)
  const isUnlocked = useDiaryStore((s) => s.isUnlocked)
  const hydrated = useDiaryStore((s) => s._hydrated)
  const loadError = useDiaryStore((s) => s.loadError)
  const unsaved = useDiaryStore((s) => s.unsaved)
  const weekStart = useSettingsStore((s) => (s.calendar.weekStart === 1 ? 1 : 0))
  const months = useTranslatedList('calendar.months')
  const weekdays = useTranslatedList('calendar.weekdays')

  const [mode, setMode] = useState<DiaryMode>('calendar')
  const [selected, setSelected] = useState<string | null>(null)
  const [shown, setShown] = useState(() => monthOfToday(today))
  const [search, setSearch] = useState('')
  const [pw, setPw] = useState('')
  const [newPw, setNewPw] = useState('')
  const [confirm, setConfirm] = useState('')
  const [error, setError] = useState(false)
  const [shake, setShake] = useState(0)
  const [success, setSuccess] = useState(false)
  const [saveFailed, setSaveFailed] = useState(false)
  const [busy, setBusy] = useState(false)
  const [autoLock, setAutoLock] = useState(true)
  const [removeOpen, setRemoveOpen] = useState(false)
  // The password that is checked, as both its fields show it.
  const checkedField = { shake, error, value: pw, setValue: setPw, setError }
  const successTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const unlocking = useRef<{ next: string | null } | null>(null)
  const alive = useRef(true)

  useEffect(() => {
    alive.current = true
    return () => {
      alive.current = false
      if (successTimer.current) clearTimeout(successTimer.current)
    }
  }, [])

  // Leaving the date or the view sends a save that waits for its retry at
  // once, as the program's quit does.
  const editing = mode === 'editor' ? selected : null
  useEffect(() => {
    if (editing === null) return
    return () => void diaryStore.getState().flush()
  }, [editing])

  const cells = useMemo(() => diaryMonthCells(shown.year, shown.month0, weekStart), [shown.year, shown.month0, weekStart])
  const byDate = useMemo(() => new Map(entries.map((e) => [e.date, e])), [entries])
  const hits = useMemo(() => searchEntries(entries, search, i18n.language, t), [entries, search, i18n.language, t])

  const saveEntry = useCallback(
    (html: string) => {
      if (selected) diaryStore.getState().addOrUpdateEntry(selected, html)
    },
    [selected],
  )

  const hasPassword = password !== null
  const clearFields = () => {
    setPw('')
    setNewPw('')
    setConfirm('')
    setError(false)
    setSaveFailed(false)
  }
  const fail = () => {
    setError(true)
    setShake((n) => n + 1)
  }
  const succeedThenBack = () => {
    setSuccess(true)
    clearFields()
    if (successTimer.current) clearTimeout(successTimer.current)
    successTimer.current = setTimeout(() => {
      setSuccess(false)
      setMode('securitySettings')
    }, SUCCESS_MS)
  }
  const openDate = (date: string) => {
    setSelected(date)
    setMode('editor')
  }

  if (!hydrated) {
    return (
      <div className="main diary">
        <div className="toolbar">
          <h1>{t('common.diary')}</h1>
        </div>
        <div className="view diary-center">
          {loadError !== null ? (
            <div className="card diary-lock-card" role="alert">
              <Icon name="help" size={26} />
              <h2>{t('diary.load_failed')}</h2>
              <p className="diary-muted">{loadError}</p>
              <button type="button" className="btn" onClick={() => void diaryStore.getState()._hydrate()}>
                {t('diary.retry')}
              </button>
            </div>
          ) : (
            <p className="diary-muted">{t('diary.loading')}</p>
          )}
        </div>
      </div>
    )
  }

  if (hasPassword && !isUnlocked) {
    // Tries entered while one is being checked wait their turn; only the
    // newest of them is checked next, and only the last answer is shown.
    const submit = async () => {
      const run = unlocking.current
      if (run) {
        run.next = pw
        return
      }
      const current = { next: pw as string | null }
      unlocking.current = current
      setBusy(true)
      let ok = false
      let tried = ''
      while (current.next !== null && !ok) {
        tried = current.next
        current.next = null
        ok = await diaryStore.getState().unlock(tried)
        if (!alive.current) return
      }
      unlocking.current = null
      setBusy(false)
      if (ok) {
        setPw('')
        setError(false)
        return
      }
      // What was typed after the last try stays in the field.
      setPw((text) => (text === tried ? '' : text))
      fail()
    }
    return (
      <div className="main diary">
        <div className="view diary-center">
          <div className="card diary-lock-card">
            <Icon name="lock" size={28} />
            <h2>{t('diary.locked')}</h2>
            <p className="diary-muted">{t('diary.password_desc')}</p>
            <CheckedPasswordField
              {...checkedField}
              label={t('diary.locked')}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void submit()
              }}
            />
            {error && <p className="diary-error">{t('common.invalid_password')}</p>}
            <button type="button" className="btn diary-wide" aria-busy={busy} onClick={() => void submit()}>
              {t('diary.unlock')}
            </button>
          </div>
        </div>
      </div>
    )
  }

  const monthLabel = ko ? (
    <>
      <span className="h-num">{shown.year}</span>년 {months[shown.month0]}
    </>
  ) : (
    <>
      {months[shown.month0]} <span className="h-num">{shown.year}</span>
    </>
  )

  if (mode === 'editor' && selected) {
    const entry = byDate.get(selected)
    const font = entryFont(entry)
    const current = editorFont(font)
    return (
      <div className="main diary">
        <div className="toolbar">
          <button type="button" className="ctl" aria-label={t('common.back')} title={t('common.back')} onClick={() => setMode('calendar')}>
            <Icon name="chevronLeft" size={17} />
          </button>
          <h1>{t('common.diary')}</h1>
          <div className="spacer" />
          {hasPassword && (
            <button type="button" className="ctl" title={t('diary.lock')} aria-label={t('diary.lock')} onClick={() => diaryStore.getState().setUnlocked(false)}>
              <Icon name="lock" size={17} />
            </button>
          )}
        </div>
        <div className="view scroll">
          <div className="diary-sheet fade" key={selected}>
            <div className="eyebrow">{t('common.diary')}</div>
            <div className="diary-sheet-head">
              <h2 className="diary-date">{longDate(selected, i18n.language)}</h2>
              {unsaved[selected] && <span className="diary-unsaved">{t('notes.not_saved')}</span>}
              <MenuPopover
                width={150}
                button={(open, toggle) => (
                  <button type="button" className="diary-font-btn" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
                    <span style={{ fontFamily: current.stack || undefined }}>Aa</span> {current.label}
                    <Icon name="chevronDown" size={13} />
                  </button>
                )}
              >
                {editorFonts.map((f) => (
                  <button
                    key={f.key}
                    type="button"
                    role="menuitem"
                    className="menu-item"
                    data-on={f.key === font}
                    onClick={() => diaryStore.getState().addOrUpdateEntry(selected, entry?.content ?? '', undefined, f.key)}
                  >
                    <span style={{ fontFamily: f.stack || undefined }}>Aa</span>
                    <span>{f.label}</span>
                  </button>
                ))}
              </MenuPopover>
            </div>
            <div className="diary-editor">
              <RichTextEditor
                key={selected}
                html={displayText(entry, t)}
                font={font}
                placeholder={t('diary.editor_placeholder')}
                onChange={saveEntry}
              />
            </div>
          </div>
        </div>
      </div>
    )
  }

  if (mode === 'securitySettings') {
    return (
      <div className="main diary">
        <div className="toolbar">
          <button type="button" className="ctl" aria-label={t('common.back')} title={t('common.back')} onClick={() => setMode('calendar')}>
            <Icon name="chevronLeft" size={17} />
          </button>
          <h1>{t('diary.security_settings')}</h1>
        </div>
        <div className="view scroll">
          <div className="card diary-security fade">
            <div className="diary-option">
              <div className="setting-info">
                <div className="settings-label">{t('diary.set_password_menu')}</div>
                {hasPassword && <div className="setting-description">✓ {t('diary.password_changed')}</div>}
              </div>
              <button
                type="button"
                className="btn-secondary"
                disabled={hasPassword}
                onClick={() => {
                  setPw('')
                  setConfirm('')
                  setSaveFailed(false)
                  setMode('setPassword')
                }}
              >
                {hasPassword ? <Icon name="check" size={15} /> : t('diary.set_password_btn')}
              </button>
            </div>
            <div className="diary-option">
              <div className="setting-info">
                <div className="settings-label">{t('diary.change_password')}</div>
              </div>
              <button
                type="button"
                className="btn-secondary"
                disabled={!hasPassword}
                onClick={() => {
                  clearFields()
                  setMode('changePassword')
                }}
              >
                {t('diary.change_password')}
              </button>
            </div>
            <div className="diary-option">
              <div className="setting-info">
                <div className="settings-label">{t('diary.auto_lock')}</div>
                <div className="setting-description">{t('diary.auto_lock_desc')}</div>
              </div>
              <Switch on={autoLock} disabled={!hasPassword} onClick={() => setAutoLock((v) => !v)} title={t('diary.auto_lock')} />
            </div>
            {hasPassword && (
              <div className="diary-option">
                <div className="setting-info">
                  <div className="settings-label">{t('diary.remove_password')}</div>
                </div>
                <button type="button" className="btn btn-danger" onClick={() => setRemoveOpen(true)}>
                  {t('diary.remove_password')}
                </button>
              </div>
            )}
            {hasPassword && (
              <div className="diary-option">
                <div className="setting-info">
                  <div className="settings-label">{t('diary.lock')}</div>
                </div>
                <button
                  type="button"
                  className="btn-secondary"
                  onClick={() => {
                    diaryStore.getState().setUnlocked(false)
                    setMode('calendar')
                  }}
                >
                  <Icon name="lock" size={15} /> {t('diary.lock')}
                </button>
              </div>
            )}
          </div>
        </div>
        {removeOpen && (
          <ModalDialog overlayClassName="diary-remove-overlay" className="card diary-remove-card" onCancel={() => setRemoveOpen(false)}>
            <h3>{t('diary.remove_password')}</h3>
            <p>{t('diary.remove_password_warning')}</p>
            <div className="modal-actions">
              <button type="button" className="btn-secondary" data-autofocus onClick={() => setRemoveOpen(false)}>
                {t('common.cancel')}
              </button>
              <button
                type="button"
                className="btn btn-danger"
                onClick={() => {
                  void diaryStore.getState().setPassword(null)
                  diaryStore.getState().setUnlocked(false)
                  setRemoveOpen(false)
                }}
              >
                {t('diary.remove_password')}
              </button>
            </div>
          </ModalDialog>
        )}
      </div>
    )
  }

  if (mode === 'setPassword' || mode === 'changePassword') {
    const changing = mode === 'changePassword'
    const canSubmit = changing
      ? pw.length >= MIN_PASSWORD_LENGTH && newPw.length >= MIN_PASSWORD_LENGTH && newPw === confirm
      : pw.length >= MIN_PASSWORD_LENGTH && pw === confirm
    const submit = async () => {
      if (busy) return
      setSaveFailed(false)
      if (changing) {
        if (newPw.length < MIN_PASSWORD_LENGTH || newPw !== confirm) return fail()
        setBusy(true)
        const current = await diaryStore.getState().verifyPassword(pw)
        if (!alive.current) return
        if (!current) {
          setBusy(false)
          return fail()
        }
      } else {
        if (!canSubmit) return
        setBusy(true)
      }
      // The success message waits for the module to have stored the password.
      const saved = await diaryStore.getState().setPassword(changing ? newPw : pw)
      if (!alive.current) return
      setBusy(false)
      if (!saved) {
        setSaveFailed(true)
        return
      }
      succeedThenBack()
    }
    const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
      if (e.key === 'Enter' && canSubmit) void submit()
    }
    const heading = changing ? t('diary.change_password') : t('diary.set_password')
    return (
      <div className="main diary">
        <div className="toolbar">
          <button type="button" className="ctl" aria-label={t('common.back')} title={t('common.back')} onClick={() => setMode('securitySettings')}>
            <Icon name="chevronLeft" size={17} />
          </button>
          <h1>{heading}</h1>
        </div>
        <div className="view scroll diary-center">
          <div className="card diary-lock-card fade">
            <Icon name={changing ? 'settings' : 'lock'} size={26} />
            <h2>{heading}</h2>
            {success ? (
              <p className="diary-success" role="status">
                {t('diary.password_changed')}
              </p>
            ) : (
              <>
                {changing ? (
                  <>
                    <label className="diary-field-label">{t('diary.current_password')}</label>
                    <CheckedPasswordField
                      {...checkedField}
                      label={t('diary.current_password')}
                      onKeyDown={onEnter}
                    />
                    <label className="diary-field-label">{t('diary.new_password')}</label>
                    <PasswordField value={newPw} onChange={setNewPw} placeholder="••••" label={t('diary.new_password')} onKeyDown={onEnter} />
                  </>
                ) : (
                  <>
                    <label className="diary-field-label">{t('diary.password_placeholder')}</label>
                    <PasswordField value={pw} onChange={setPw} placeholder="••••" label={t('diary.password_placeholder')} autoFocus onKeyDown={onEnter} />
                  </>
                )}
                <label className="diary-field-label">{t('diary.confirm_password')}</label>
                <PasswordField value={confirm} onChange={setConfirm} placeholder="••••" label={t('diary.confirm_password')} onKeyDown={onEnter} />
                {changing && error && <p className="diary-error">{t('common.invalid_password')}</p>}
                {saveFailed && (
                  <p className="diary-error" role="alert">
                    {t('diary.password_save_failed')}
                  </p>
                )}
                <button type="button" className="btn diary-wide" disabled={!canSubmit || busy} onClick={() => void submit()}>
                  {changing ? t('diary.change_password') : t('diary.set_password_btn')}
                </button>
                {!changing && (
                  <button type="button" className="btn-secondary diary-wide" onClick={() => setMode('securitySettings')}>
                    {t('diary.skip')}
                  </button>
                )}
              </>
            )}
          </div>
        </div>
      </div>
    )
  }

  const step = (d: number) => setShown((s) => firstOfMonthOffset(s.year, s.month0, d))
  const heads = [...weekdays.slice(weekStart), ...weekdays.slice(0, weekStart)]
  const searching = search.trim() !== ''
  return (
    <div className="main diary">
      <div className="toolbar diary-month-toolbar">
        <h1>{t('common.diary')}</h1>
        <label className="searchbox diary-search">
          <Icon name="search" size={14} />
          <input value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t('diary.search')} aria-label={t('diary.search')} />
        </label>
        <div className="spacer" />
        <MonthPicker
          className="diary-month-picker"
          year={shown.year}
          month={shown.month0}
          onChange={({ year, month }) => setShown({ year, month0: month })}
          label={monthLabel}
        />
        <button type="button" className="btn-secondary" onClick={() => setShown(monthOfToday(today))}>
          {t('calendar.today')}
        </button>
        <button type="button" className="ctl" aria-label="Previous month" onClick={() => step(-1)}>
          <Icon name="chevronLeft" size={17} />
        </button>
        <button type="button" className="ctl" aria-label="Next month" onClick={() => step(1)}>
          <Icon name="chevronRight" size={17} />
        </button>
        <button
          type="button"
          className="ctl"
          title={t('diary.security_settings')}
          aria-label={t('diary.security_settings')}
          onClick={() => {
            clearFields()
            setMode('securitySettings')
          }}
        >
          <Icon name="lock" size={17} />
        </button>
      </div>
      {searching ? (
        <div className="view scroll">
          {hits.length === 0 ? (
            <div className="empty">
              <Icon name="search" size={26} />
              <p>{t('diary.search_empty')}</p>
            </div>
          ) : (
            <ul className="diary-hits">
              {hits.map((hit) => (
                <li key={hit.entry.id}>
                  <button
                    type="button"
                    className="diary-hit"
                    onClick={() => {
                      const p = parseDateKey(hit.entry.date)
                      if (p) setShown({ year: p.year, month0: p.month - 1 })
                      openDate(hit.entry.date)
                    }}
                  >
                    <span className="diary-hit-date">{hit.longDate}</span>
                    <span className="diary-hit-preview">{hit.preview || t('diary.empty_entry')}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      ) : (
        <div className="view diary-month">
          <div className="diary-weekdays">
            {heads.map((d) => (
              <span key={d}>{d}</span>
            ))}
          </div>
          <div className="diary-grid">
            {cells.map((c) => {
              const written = c.inMonth && isWritten(byDate.get(c.key), t)
              const isToday = c.inMonth && c.key === today
              return (
                <button
                  key={c.key}
                  type="button"
                  className={`diary-cell${c.inMonth ? '' : ' other'}${isToday ? ' today' : ''}`}
                  disabled={!c.inMonth}
                  data-date={c.key}
                  data-written={written ? 'true' : undefined}
                  onClick={() => openDate(c.key)}
                >
                  <span className="diary-day h-num">{c.day}</span>
                  {written && <span className="diary-dot" aria-hidden="true" />}
                </button>
              )
            })}
          </div>
        </div>
      )}
    </div>
  )
}
