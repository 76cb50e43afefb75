// The today view's pomodoro card: the time left, the mode and the sessions.
import { useTranslation } from 'react-i18next'
import type { ViewId } from '../app/viewIds'
import { Icon } from '../shared/components/Icon'
import { formatTime, type PageMode } from './pomodoroTimer'
import { usePomodoroTimer } from './usePomodoroTimer'
import './todayCard.css'

const MODE_KEY: Record<PageMode, string> = {
  work: 'pomodoro.work',
  shortBreak: 'pomodoro.break_short',
  longBreak: 'pomodoro.break_long',
}

export function TodayPomodoroCard({ onNav }: { onNav: (view: ViewId) => void }) {
  const { t } = useTranslation()
  const { mode, timeLeft, isRunning, cycleCount } = usePomodoroTimer()
  return (
    <div className="card card-pad today-pomodoro">
      <div className="today-cardhead">
        <Icon name="timer" size={17} style={{ color: 'var(--accent-ink)' }} />
        <span className="today-cardtitle">{t('common.pomodoro')}</span>
        <span className="spacer" />
        <button type="button" className="today-cardlink" onClick={() => onNav('pomodoro')}>
          {isRunning ? t('today.open') : t('today.start')}
          <Icon name="chevronRight" size={13} />
        </button>
      </div>
      <div className="today-focus">
        <div>
          <div className="today-stat">{formatTime(timeLeft)}</div>
          <div className="today-stat-label">
            {isRunning && <span className="today-live-dot" />}
            {t(MODE_KEY[mode])}
          </div>
        </div>
        <span className="today-divider" />
        <div>
          <div className="today-stat">{cycleCount}</div>
          <div className="today-stat-label">{t('today.sessions')}</div>
        </div>
        <span className="spacer" />
        <button type="button" className="btn today-focus-btn" onClick={() => onNav('pomodoro')}>
          {isRunning ? (
            <Icon name="arrowRight" size={15} stroke={1.9} />
          ) : (
            <Icon name="play" size={15} stroke={0} fill="currentColor" />
          )}
          {isRunning ? t('today.open') : t('today.focus_now')}
        </button>
      </div>
    </div>
  )
}
