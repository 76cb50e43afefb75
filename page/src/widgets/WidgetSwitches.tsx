// The widgets section of the settings view: shows and hides the widget windows.
import { useTranslation } from 'react-i18next'
import { invoke } from '../platform'
import { useSettingsStore } from '../shared/settingsStore'
import { errorText } from '../shared/errorText'
import { toast } from '../shared/toast'
import { Switch } from '../shared/components/Switch'
import { widgetList } from './widgetList'

export function WidgetSwitches() {
  const { t } = useTranslation()
  const widgets = useSettingsStore((s) => s.widgets)
  const toggle = async (id: string) => {
    const previous = useSettingsStore.getState().widgets[id]?.visible === true
    const next = !previous
    useSettingsStore.getState().setWidgetVisible(id, next)
    try {
      await invoke('corvane_widget_set_visible', { id, visible: next })
    } catch (e) {
      console.error('Widget toggle failed:', e)
      toast.error('위젯 토글 실패: ' + errorText(e))
      useSettingsStore.getState().setWidgetVisible(id, previous)
    }
  }
  return (
    <section className="settings-section">
      <h2>🧩 {t('settings.widget_title')}</h2>
      {widgetList.map((w) => (
        <div className="setting-item setting-row" key={w.id} data-widget={w.id}>
          <div className="setting-text">
            <div className="setting-label">{t(w.titleKey)}</div>
            <div className="setting-description">{t(w.descKey)}</div>
          </div>
          <Switch on={widgets[w.id]?.visible === true} onClick={() => void toggle(w.id)} />
        </div>
      ))}
    </section>
  )
}
