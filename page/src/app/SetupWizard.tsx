import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { switchLanguage } from '../shared/i18n'
import { useSettingsStore, type Language } from '../shared/settingsStore'
import { applyTheme } from '../shared/theme'

type Mode = 'light' | 'grey' | 'dark'

export interface SetupWizardProps {
  onComplete: () => void
}

const LANGS: { id: Language; icon: string; label: string }[] = [
  { id: 'en', icon: 'EN', label: 'English' },
  { id: 'ko', icon: 'KR', label: 'Korean' },
]

const MODES: Mode[] = ['light', 'grey', 'dark']

export function SetupWizard({ onComplete }: SetupWizardProps) {
  const { t } = useTranslation()
  const [step, setStep] = useState<'language' | 'theme'>('language')
  // A reload during the setup keeps the language already stored and shown, so
  // the selected card starts from it.
  const [lang, setLang] = useState<Language>(() => useSettingsStore.getState().language)
  const [mode, setMode] = useState<Mode>('dark')

  const chooseLanguage = (l: Language) => {
    setLang(l)
    switchLanguage(l)
    useSettingsStore.getState().setLanguage(l)
  }
  const chooseMode = (m: Mode) => {
    setMode(m)
    applyTheme({ ...useSettingsStore.getState().theme, mode: m })
  }
  const finish = () => {
    const s = useSettingsStore.getState()
    s.setThemeMode(mode)
    s.setLanguage(lang)
    s.completeFirstTimeSetup()
    onComplete()
  }

  return (
    <div className="setup-wizard">
      <div className="setup-wizard-backdrop" />
      <div className="setup-wizard-container">
        <div className="setup-wizard-card">
          <div className="setup-logo">
            <span className="logo-text">CORVANE</span>
          </div>
          <div className="setup-progress">
            <span className={`progress-dot ${step === 'language' ? 'active' : 'completed'}`}>1</span>
            <span className="progress-line" />
            <span className={`progress-dot${step === 'theme' ? ' active' : ''}`}>2</span>
          </div>
          {step === 'language' ? (
            <div className="setup-step" key="language">
              <h2>{t('setup.welcome')}</h2>
              <p>{t('setup.select_language')}</p>
              <div className="setup-options">
                {LANGS.map((l) => (
                  <button
                    key={l.id}
                    type="button"
                    className={`setup-option-card${lang === l.id ? ' selected' : ''}`}
                    data-lang={l.id}
                    onClick={() => chooseLanguage(l.id)}
                  >
                    <span className="option-icon">{l.icon}</span>
                    <span className="option-label">{l.label}</span>
                  </button>
                ))}
              </div>
              <div className="setup-buttons">
                <button
                  type="button"
                  className="setup-next-btn"
                  onClick={() => {
                    useSettingsStore.getState().setLanguage(lang)
                    setStep('theme')
                  }}
                >
                  {t('setup.next')} →
                </button>
              </div>
            </div>
          ) : (
            <div className="setup-step" key="theme">
              <h2>{t('setup.choose_theme')}</h2>
              <p>{t('setup.theme_desc')}</p>
              <div className="setup-options">
                {MODES.map((m) => (
                  <button
                    key={m}
                    type="button"
                    className={`setup-option-card theme-card${mode === m ? ' selected' : ''}`}
                    data-mode={m}
                    onClick={() => chooseMode(m)}
                  >
                    <span className={`theme-preview theme-preview-${m}`}>
                      <span className="tp-sidebar" />
                      <span className="tp-line" />
                      <span className="tp-line tp-line-short" />
                    </span>
                    <span className="option-label">{t(`settings.theme_${m}`)}</span>
                  </button>
                ))}
              </div>
              <div className="setup-buttons">
                <button type="button" className="setup-back-btn" onClick={() => setStep('language')}>
                  ← {t('common.back')}
                </button>
                <button type="button" className="setup-finish-btn" onClick={finish}>
                  {t('setup.start')} ✨
                </button>
              </div>
            </div>
          )}
        </div>
      </div>
    </div>
  )
}
