// The pomodoro page of the main window: the ring, play and pause, the mode
// switch, the session dots and the timer settings.
import { useEffect, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { Icon } from '../shared/components/Icon'
import { useSettingsStore } from '../shared/settingsStore'
import { NumberStepper } from './NumberStepper'
import { filledDots, fullLength, isStarted, progress, sessionsPerLongBreak } from './pomodoroModel'
import { formatTime, type PageMode } from './pomodoroTimer'
import { usePomodoroTimer } from './usePomodoroTimer'
import './pomodoro.css'

const MODES: readonly PageMode[] = ['work', 'shortBreak', 'longBreak']
const MODE_KEY: Record<PageMode, string> = {
  work: 'pomodoro.work',
  shortBreak: 'pomodoro.break_short',
  longBreak: 'pomodoro.break_long',
}
const RADIUS = 132
const STROKE = 6
const SIZE = (RADIUS + STROKE) * 2
const CIRCUMFERENCE = 2 * Math.PI * RADIUS

function PomoRow({ label, sub, children }: { label: string; sub: string; children: ReactNode }) {
  return (
    <div className="pomo-row">
      <div className="pomo-row-label">
        <div className="pomo-row-title">{label}</div>
        <div className="pomo-row-sub">{sub}</div>
      </div>
      {children}
    </div>
  )
}

function SettingsPanel({ onOpenAlarmSettings }: { onOpenAlarmSettings?: () => void }) {
  const { t } = useTranslation()
  const p = useSettingsStore((s) => s.pomodoro)
  const save = useSettingsStore((s) => s.setPomodoroSettings)
  const sessions = typeof p.sessionsUntilLongBreak === 'number' && p.sessionsUntilLongBreak > 0 ? p.sessionsUntilLongBreak : 4
  return (
    <div className="pomodoro-settings-panel card fade">
      <PomoRow label={t('settings.pomo_work')} sub={t('pomodoro.pomo_work_sub')}>
        <NumberStepper value={p.workDuration} min={1} max={60} onChange={(v) => void save({ workDuration: v })} />
      </PomoRow>
      <PomoRow label={t('settings.pomo_short')} sub={t('pomodoro.pomo_short_sub')}>
        <NumberStepper
          value={p.shortBreakDuration}
          min={1}
          max={30}
          onChange={(v) => void save({ shortBreakDuration: v })}
        />
      </PomoRow>
      <PomoRow label={t('settings.pomo_long')} sub={t('pomodoro.pomo_long_sub')}>
        <NumberStepper
          value={p.longBreakDuration}
          min={1}
          max={60}
          onChange={(v) => void save({ longBreakDuration: v })}
        />
      </PomoRow>
      <PomoRow label={t('pomodoro.sessions_until_long_break')} sub={t('pomodoro.pomo_sessions_sub')}>
        <NumberStepper value={sessions} min={2} max={10} onChange={(v) => void save({ sessionsUntilLongBreak: v })} />
      </PomoRow>
      <PomoRow label={t('pomodoro.auto_stop')} sub={t('pomodoro.pomo_autostop_sub')}>
        <button
          type="button"
          role="switch"
          aria-checked={!p.autoStartBreak}
          aria-label={t('pomodoro.auto_stop')}
          className={`switch ${!p.autoStartBreak ? 'on' : 'off'}`}
          onClick={() => void save({ autoStartBreak: !p.autoStartBreak })}
        >
          <span className="switch-knob" />
        </button>
      </PomoRow>
      {onOpenAlarmSettings && (
        <button type="button" className="pomo-row pomo-row-link" onClick={onOpenAlarmSettings}>
          <div className="pomo-row-label">
            <div className="pomo-row-title">{t('pomodoro.alarm_shortcut')}</div>
            <div className="pomo-row-sub">{t('pomodoro.alarm_shortcut_sub')}</div>
          </div>
          <Icon name="chevronRight" size={16} />
        </button>
      )}
    </div>
  )
}

function HelpButton() {
  const { t } = useTranslation()
  const [open, setOpen] = useState(false)
  const wrap = useRef<HTMLDivElement>(null)
  useEffect(() => {
    if (!open) return
    const close = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false)
    }
    document.addEventListener('mousedown', close)
    return () => document.removeEventListener('mousedown', close)
  }, [open])
  return (
    <div className="pomo-help-wrap" ref={wrap}>
      <button
        type="button"
        className={`ctl${open ? ' on' : ''}`}
        title={t('pomodoro.how_it_works')}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="help" size={18} />
      </button>
      {open && (
        <div className="pomo-help-balloon fade" role="tooltip">
          <strong>{t('pomodoro.how_it_works')}</strong>
          <p>{t('pomodoro.how_it_works_desc')}</p>
        </div>
      )}
    </div>
  )
}

export function PomodoroView({ onOpenAlarmSettings }: { onOpenAlarmSettings?: () => void }) {
  const { t } = useTranslation()
  const timer = usePomodoroTimer()
  const lengths = useSettingsStore((s) => s.pomodoro)
  const [panelOpen, setPanelOpen] = useState(false)
  const full = fullLength(lengths, timer.mode)
  const started = isStarted(timer.isRunning, timer.timeLeft, full)
  const perLongBreak = sessionsPerLongBreak(lengths)
  const filled = filledDots(timer.mode, timer.cycleCount, perLongBreak)
  const offset = CIRCUMFERENCE * (1 - progress(timer.timeLeft, full))

  return (
    <div className="main pomodoro">
      <div className="toolbar">
        <h1>{t('pomodoro.title')}</h1>
        <div className="spacer" />
        <HelpButton />
        <button
          type="button"
          className={`ctl${panelOpen ? ' on' : ''}`}
          title={t('common.settings')}
          onClick={() => setPanelOpen((o) => !o)}
        >
          <Icon name="settings" size={18} />
        </button>
      </div>
      <div className="view scroll">
        {panelOpen && <SettingsPanel onOpenAlarmSettings={onOpenAlarmSettings} />}
        <div className="pomodoro-stage fade">
          <div className="seg timer-modes">
            {MODES.map((m) => {
              const locked = started && m !== timer.mode
              return (
                <button
                  key={m}
                  type="button"
                  className={m === timer.mode ? 'on' : undefined}
                  disabled={locked}
                  title={locked ? t('pomodoro.reset_to_switch') : undefined}
                  onClick={() => void timer.switchMode(m)}
                >
                  {t(MODE_KEY[m])}
                </button>
              )
            })}
          </div>
          <div className="timer-container">
            <svg className="timer-ring" viewBox={`0 0 ${SIZE} ${SIZE}`}>
              <circle cx={SIZE / 2} cy={SIZE / 2} r={RADIUS} fill="none" stroke="var(--line)" strokeWidth={STROKE} />
              <circle
                cx={SIZE / 2}
                cy={SIZE / 2}
                r={RADIUS}
                fill="none"
                stroke="var(--accent)"
                strokeWidth={STROKE}
                strokeLinecap="round"
                strokeDasharray={CIRCUMFERENCE}
                strokeDashoffset={offset}
                transform={`rotate(-90 ${SIZE / 2} ${SIZE / 2})`}
                style={{ transition: timer.isRunning ? 'stroke-dashoffset 1s linear' : 'stroke-dashoffset 0.3s ease' }}
              />
            </svg>
            <div className="timer-display">
              <div className="timer-mode eyebrow">{t(MODE_KEY[timer.mode])}</div>
              <div className="timer-time h-num">{formatTime(timer.timeLeft)}</div>
              <div className="timer-hint">
                {timer.mode === 'work' ? t('pomodoro.focus_label') : t('pomodoro.break_label')}
              </div>
            </div>
          </div>
          <div className="timer-controls">
            <button type="button" className="ctl control-reset" title={t('pomodoro.reset')} onClick={() => void timer.reset()}>
              <Icon name="reset" size={20} />
            </button>
            <button
              type="button"
              className="control-play"
              title={timer.isRunning ? t('pomodoro.pause') : t('pomodoro.start')}
              onClick={() => void (timer.isRunning ? timer.pause() : timer.start())}
            >
              {timer.isRunning ? (
                <Icon name="pause" size={26} fill="currentColor" stroke={3.4} />
              ) : (
                <Icon name="play" size={26} fill="currentColor" stroke={0} />
              )}
            </button>
          </div>
          <div className="session-track">
            <div className="session-dots">
              {Array.from({ length: Math.max(1, perLongBreak) }, (_, i) => (
                <span key={i} className={`session-dot${i < filled ? ' on' : ''}`} />
              ))}
            </div>
            <div className="session-count eyebrow">{t('pomodoro.session_count', { count: timer.cycleCount })}</div>
          </div>
        </div>
      </div>
    </div>
  )
}
