// The settings' alarm page: one editor for the pomodoro alarm and one for
// schedule reminders, on two tabs.
import { useTranslation } from 'react-i18next'
import { Icon } from '../shared/components/Icon'
import type { AlarmTab } from '../settings/sectionTypes'
import { AlarmProfileEditor } from './AlarmProfileEditor'

export function AlarmSettingsPage({
  tab,
  onTabChange,
  onBack,
}: {
  tab: AlarmTab
  onTabChange: (tab: AlarmTab) => void
  onBack: () => void
}) {
  const { t } = useTranslation()
  return (
    <>
      <div className="toolbar">
        <button type="button" className="ctl" title={t('common.back')} onClick={onBack}>
          <Icon name="chevronLeft" size={18} />
        </button>
        <h1>{t('settings.alarm_title')}</h1>
        <div className="spacer" />
      </div>
      <div className="view scroll">
        <div className="settings fade">
          <p className="settings-subtitle">{t('settings.alarm_desc')}</p>
          <section className="settings-section">
            <div className="seg alarm-tabs">
              <button type="button" className={tab === 'pomodoro' ? 'on' : undefined} onClick={() => onTabChange('pomodoro')}>
                {t('settings.alarm_tab_pomodoro')}
              </button>
              <button type="button" className={tab === 'scheduler' ? 'on' : undefined} onClick={() => onTabChange('scheduler')}>
                {t('settings.alarm_tab_schedule')}
              </button>
            </div>
            {tab === 'pomodoro' ? (
              <AlarmProfileEditor
                key="pomodoro"
                profileName="pomodoro"
                title={t('settings.alarm_pomodoro')}
                description={t('settings.alarm_pomodoro_desc')}
              />
            ) : (
              <AlarmProfileEditor
                key="scheduler"
                profileName="scheduler"
                title={t('settings.alarm_scheduler')}
                description={t('settings.alarm_scheduler_desc')}
              />
            )}
          </section>
        </div>
      </div>
    </>
  )
}
