// The pomodoro widget: the time left and the controls of the module's timer.
import { useTranslation } from 'react-i18next'
import { formatTime, type PageMode } from '../../pomodoro/pomodoroTimer'
import { usePomodoroTimer } from '../../pomodoro/usePomodoroTimer'
import { WidgetFrame, useWidgetChrome, useWidgetGeometry } from '../chrome'
import './pomodoroWidget.css'

const MODE_KEY: Record<PageMode, string> = {
  work: 'pomodoro.focus',
  shortBreak: 'pomodoro.break_short',
  longBreak: 'pomodoro.break_long',
}

export function PomodoroWidget() {
  const { t } = useTranslation()
  useWidgetGeometry('pomodoro')
  const chrome = useWidgetChrome('pomodoro', 'pomodoro')
  const { mode, timeLeft, isRunning, start, pause, reset } = usePomodoroTimer()
  return (
    <WidgetFrame
      id="pomodoro"
      chrome={chrome}
      className="widget-pomo"
      title={<div className="widget-subtitle">{`${mode === 'work' ? '🍅' : '☕'} ${t(MODE_KEY[mode])}`}</div>}
    >
      <div className="widget-pomo-time">{formatTime(timeLeft)}</div>
      <div className="widget-pomo-controls">
        <button type="button" className="widget-pomo-btn" onClick={() => void reset()}>
          {t('pomodoro.reset')}
        </button>
        <button
          type="button"
          className="widget-pomo-btn primary"
          onClick={() => void (isRunning ? pause() : start())}
        >
          {isRunning ? t('pomodoro.pause') : t('pomodoro.start')}
        </button>
      </div>
    </WidgetFrame>
  )
}
