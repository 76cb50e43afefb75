import { useTranslation } from 'react-i18next'
import { Icon } from '../shared/components/Icon'
import { useSettingsStore } from '../shared/settingsStore'
import { AccentPicker } from './AccentPicker'
import { useModuleStore } from './moduleStore'
import { visibleTabs } from './navigation'
import type { ViewId } from './viewIds'

export interface SidebarProps {
  activeView: ViewId
  onViewChange: (view: ViewId) => void
}

function NavItem({ id, icon, label, active, onClick }: { id: string; icon: string; label: string; active: boolean; onClick: () => void }) {
  return (
    <button type="button" className={`nav-item${active ? ' active' : ''}`} title={label} data-view={id} onClick={onClick}>
      <Icon name={icon} size={18} stroke={active ? 1.9 : 1.7} />
      <span>{label}</span>
    </button>
  )
}

export function Sidebar({ activeView, onViewChange }: SidebarProps) {
  const { t } = useTranslation()
  const sidebarOrder = useSettingsStore((s) => s.sidebarOrder)
  const hiddenTabs = useSettingsStore((s) => s.hiddenTabs)
  const modules = useModuleStore((s) => s.modules)
  const loaded = useModuleStore((s) => s.loaded)
  const tabs = visibleTabs(sidebarOrder, hiddenTabs, modules, loaded)

  return (
    <aside className="sidebar">
      <div className="brand">
        <span className="wordmark">CORVANE</span>
        <span className="dot" />
      </div>
      <div className="brand-sub">{t('common.tagline', 'The tone of your day.')}</div>
      <nav className="nav">
        <NavItem id="today" icon="sun" label={t('common.today', 'Today')} active={activeView === 'today'} onClick={() => onViewChange('today')} />
        {tabs.map((tab) => (
          <NavItem
            key={tab.tab}
            id={tab.tab}
            icon={tab.icon}
            label={t(tab.labelKey)}
            active={activeView === tab.tab}
            onClick={() => onViewChange(tab.tab)}
          />
        ))}
      </nav>
      <div className="sidebar-foot">
        <NavItem
          id="settings"
          icon="settings"
          label={t('common.settings', 'Settings')}
          active={activeView === 'settings'}
          onClick={() => onViewChange('settings')}
        />
        <AccentPicker />
      </div>
    </aside>
  )
}
