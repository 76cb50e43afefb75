import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { switchLanguage } from '../shared/i18n'
import { welcomeColours } from '../shared/theme'
import { VERSION_LABEL } from './version'

export interface WelcomeScreenProps {
  onEnter: () => void
}

export function WelcomeScreen({ onEnter }: WelcomeScreenProps) {
  const { t } = useTranslation()
  const [visible, setVisible] = useState(false)
  const [exiting, setExiting] = useState(false)
  const root = useRef<HTMLDivElement>(null)
  const frame = useRef<number | null>(null)
  const entered = useRef(false)

  useEffect(() => {
    // Every start greets in English; the dashboard switches to the user's language.
    switchLanguage('en')
    const timer = setTimeout(() => setVisible(true), 300)
    return () => {
      clearTimeout(timer)
      if (frame.current !== null) cancelAnimationFrame(frame.current)
    }
  }, [])

  const onMove = (e: React.MouseEvent) => {
    if (frame.current !== null) return
    const { clientX, clientY } = e
    frame.current = requestAnimationFrame(() => {
      frame.current = null
      const el = root.current
      if (!el) return
      const w = window.innerWidth || 1
      const h = window.innerHeight || 1
      const hue = Math.round((clientX / w) * 360)
      el.style.setProperty('--welcome-h', String(hue))
      el.style.setProperty('--welcome-x', `${(clientX / w) * 100}%`)
      el.style.setProperty('--welcome-y', `${(clientY / h) * 100}%`)
      // The engine cannot mix OKLCH colours itself: recolour from the hue here.
      for (const [k, v] of Object.entries(welcomeColours(hue))) el.style.setProperty(k, v)
    })
  }

  const onClick = () => {
    if (entered.current) return
    entered.current = true
    setExiting(true)
    setTimeout(onEnter, 800)
  }

  const cls = `welcome${exiting ? ' exiting' : ''}`
  const vis = visible ? ' visible' : ''
  return (
    <div ref={root} className={cls} onMouseMove={onMove} onClick={onClick}>
      <div className="welcome-background">
        <div className="welcome-gradient" />
        <div className="fog-layer" />
      </div>
      <div className="welcome-content">
        <div className={`welcome-logo-container${vis}`}>
          <h1 className="welcome-logo-text">
            CORVANE<span className="welcome-logo-dot" />
          </h1>
        </div>
        <p className={`welcome-motto${vis}`}>{t('welcome.subtitle')}</p>
        <div className={`welcome-credit${vis}`}>
          <span className="welcome-version">{VERSION_LABEL}</span>
          <span className="welcome-credit-name">Quorvex</span>
        </div>
        <div className={`welcome-hint${vis}`}>{t('welcome.click_for_entry')}</div>
      </div>
    </div>
  )
}
