// The settings view: one scrolling column of sections, or the alarm page.
// Every choice goes into the settings store at once.
import { useEffect, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { autostart, isPermissionGranted } from '../platform'
import { tabEmoji } from '../app/viewIds'
import { useModuleStore } from '../app/moduleStore'
import { VERSION_LABEL } from '../app/version'
import { oklchCss } from '../shared/colour'
import { AccentSlider, accentSliderValue, TintSlider, tintSliderValue } from '../shared/components/AccentSlider'
import { Icon } from '../shared/components/Icon'
import { switchLanguage } from '../shared/i18n'
import { useSettingsStore, type AnimationSpeed, type FontSize, type ThemeMode } from '../shared/settingsStore'
import {
  accentLightness,
  accentPresets,
  applyTheme,
  baseTones,
  matchAccentPreset,
  matchBaseTone,
  resolveThemeMode,
} from '../shared/theme'
import { RAINBOW } from '../app/AccentPicker'
import { ModuleSwitches } from './ModuleSwitches'
import { settingsSlots } from './sections'
import type { AlarmTab, BackupAsk } from './sectionTypes'
import { moveItem } from './sidebarOrder'
import { WidgetSwitches } from '../widgets/WidgetSwitches'
import { Switch } from '../shared/components/Switch'

export type SettingsPage = 'main' | 'alarm'

function SettingItem({ label, desc, control, row }: { label: ReactNode; desc?: ReactNode; control?: ReactNode; row?: boolean }) {
  return (
    <div className={`setting-item${row ? ' setting-row' : ''}`}>
      <div className="setting-text">
        <div className="setting-label">{label}</div>
        {desc && <div className="setting-description">{desc}</div>}
      </div>
      {control}
    </div>
  )
}

function Group<T extends string>({ options, value, onPick, className = 'button-group' }: {
  options: { id: T; label: string }[]
  value: T
  onPick: (v: T) => void
  className?: string
}) {
  return (
    <div className={className}>
      {options.map((o) => (
        <button key={o.id} type="button" className={value === o.id ? 'active' : ''} data-value={o.id} onClick={() => onPick(o.id)}>
          {o.label}
        </button>
      ))}
    </div>
  )
}

async function notificationsAllowed(): Promise<boolean> {
  const current = typeof Notification !== 'undefined' ? Notification.permission : 'default'
  if (current === 'granted') return true
  if (current === 'denied') return false
  return isPermissionGranted()
}

function AppearanceSection() {
  const { t } = useTranslation()
  const theme = useSettingsStore((s) => s.theme)
  const s = useSettingsStore.getState()
  const [customOpen, setCustomOpen] = useState(false)
  const resolved = resolveThemeMode(theme.mode)
  const L = accentLightness(resolved)
  const preset = matchAccentPreset(theme.accentHue, theme.accentChroma)
  const tone = matchBaseTone(theme.baseHue, theme.baseTint)
  const light = resolved === 'light'
  const T = light ? 0.93 : 0.3

  return (
    <section className="settings-section">
      <h2>
        <Icon name="sun" size={17} /> {t('settings.appearance')}
      </h2>
      <SettingItem
        label={t('settings.theme')}
        control={
          <Group<ThemeMode>
            className="theme-toggle"
            value={theme.mode}
            onPick={(m) => s.setThemeMode(m)}
            options={[
              { id: 'light', label: '☀️ ' + t('settings.theme_light') },
              { id: 'grey', label: '🌫️ ' + t('settings.theme_grey') },
              { id: 'dark', label: '🌙 ' + t('settings.theme_dark') },
              { id: 'system', label: '💻 ' + t('settings.theme_system') },
            ]}
          />
        }
      />
      <SettingItem
        label={t('settings.accent_color')}
        control={
          <div>
            <div className="accent-row">
              {accentPresets.map((p) => (
                <button
                  key={p.label}
                  type="button"
                  className={`accent-big${preset === p ? ' on' : ''}`}
                  title={p.label}
                  style={{ background: oklchCss(L, p.chroma, p.hue) }}
                  onClick={() => {
                    s.setAccentPreset(p.hue, p.chroma)
                    setCustomOpen(false)
                  }}
                />
              ))}
              <button
                type="button"
                className={`accent-big accent-rainbow${preset ? '' : ' on'}`}
                title="Custom"
                style={{ background: preset ? RAINBOW : oklchCss(L, theme.accentChroma, theme.accentHue) }}
                onClick={() => setCustomOpen((o) => !o)}
              />
            </div>
            {customOpen && (
              <div className="set-sliders fade">
                {(['hue', 'intensity'] as const).map((kind) => (
                  <div key={kind} className="set-slider-row">
                    <span className="eyebrow">{t(kind === 'hue' ? 'settings.accent_hue' : 'settings.intensity')}</span>
                    <AccentSlider kind={kind} hue={theme.accentHue} chroma={theme.accentChroma} lightness={L} />
                    <span className="set-slider-value">{accentSliderValue(kind, theme.accentHue, theme.accentChroma)}</span>
                  </div>
                ))}
              </div>
            )}
          </div>
        }
      />
      <SettingItem
        label={t('settings.base_tone')}
        control={
          <div>
            <div className="accent-row">
              {baseTones.map((tn) => (
                <button
                  key={tn.label}
                  type="button"
                  className={`tone-big${tone === tn ? ' on' : ''}`}
                  title={tn.label}
                  style={{ background: light ? oklchCss(0.93, 0.02 * tn.tint, tn.hue) : oklchCss(0.38, 0.05 * tn.tint, tn.hue) }}
                  onClick={() => s.setBaseTone(tn.hue, tn.tint)}
                >
                  <span>{tn.label}</span>
                </button>
              ))}
            </div>
            <div className="set-sliders">
              <div className="set-slider-row">
                <span className="eyebrow">{t('settings.tint')}</span>
                <TintSlider hue={theme.baseHue} tint={theme.baseTint} lightness={T} deepest={0.05} />
                <span className="set-slider-value">{tintSliderValue(theme.baseTint)}</span>
              </div>
            </div>
          </div>
        }
      />
      <SettingItem
        label={t('settings.font_size')}
        control={
          <Group<FontSize>
            value={theme.fontSize}
            onPick={(v) => s.setFontSize(v)}
            options={[
              { id: 'small', label: t('settings.font_small') },
              { id: 'medium', label: t('settings.font_medium') },
              { id: 'large', label: t('settings.font_large') },
            ]}
          />
        }
      />
      <SettingItem
        label={t('settings.animation_speed')}
        control={
          <Group<AnimationSpeed>
            value={theme.animationSpeed}
            onPick={(v) => s.setAnimationSpeed(v)}
            options={[
              { id: 'slow', label: t('settings.speed_slow') },
              { id: 'normal', label: t('settings.speed_normal') },
              { id: 'fast', label: t('settings.speed_fast') },
            ]}
          />
        }
      />
      <SettingItem
        row
        label={'👁️ ' + t('settings.blue_light_filter')}
        desc={t('settings.blue_light_filter_desc')}
        control={<Switch on={theme.blueLightFilter} onClick={() => s.setBlueLightFilter(!theme.blueLightFilter)} />}
      />
    </section>
  )
}

function SidebarOrderSection() {
  const { t } = useTranslation()
  const order = useSettingsStore((s) => s.sidebarOrder)
  const hidden = useSettingsStore((s) => s.hiddenTabs)
  const s = useSettingsStore.getState()
  const [dragging, setDragging] = useState<number | null>(null)
  const [over, setOver] = useState<number | null>(null)

  const swap = (i: number, j: number) => {
    if (j < 0 || j >= order.length) return
    const next = [...order]
    ;[next[i], next[j]] = [next[j], next[i]]
    s.setSidebarOrder(next)
  }

  return (
    <section className="settings-section">
      <h2>📋 {t('settings.sidebar_order')}</h2>
      <div className="setting-item">
        <div className="setting-description">{t('settings.sidebar_order_desc')}</div>
        <div className="sidebar-order-list">
          {order.map((id, i) => {
            const isHidden = hidden.includes(id)
            const cls = ['sidebar-order-item', isHidden && 'is-hidden', over === i && 'drag-over', dragging === i && 'dragging']
              .filter(Boolean)
              .join(' ')
            return (
              <div
                key={id + i}
                className={cls}
                data-tab={id}
                draggable
                onDragStart={(e) => {
                  setDragging(i)
                  e.dataTransfer.effectAllowed = 'move'
                  e.dataTransfer.setData('text/plain', String(i))
                }}
                // Taken on entering as on moving over: the engine sends no
                // dragover where the pointer came in, and a quick drag can end
                // there; a drop is refused unless the last of the two took it.
                onDragEnter={(e) => {
                  e.preventDefault()
                  setOver(i)
                }}
                onDragOver={(e) => {
                  e.preventDefault()
                  setOver(i)
                }}
                onDrop={(e) => {
                  e.preventDefault()
                  if (dragging !== null && dragging !== i) s.setSidebarOrder(moveItem(order, dragging, i))
                  setDragging(null)
                  setOver(null)
                }}
                onDragEnd={() => {
                  setDragging(null)
                  setOver(null)
                }}
              >
                <span className="so-handle" title={t('settings.drag_to_reorder')}>
                  <Icon name="dots" size={16} />
                </span>
                <span className="so-emoji">{tabEmoji[id] ?? ''}</span>
                <span className="so-label">{t('common.' + id)}</span>
                <button
                  type="button"
                  className={`so-btn so-eye${isHidden ? ' is-off' : ''}`}
                  title={isHidden ? t('settings.show_tab') : t('settings.hide_tab')}
                  aria-label={isHidden ? t('settings.show_tab') : t('settings.hide_tab')}
                  onClick={() => s.toggleTabHidden(id)}
                >
                  {isHidden ? '🙈' : '👁️'}
                </button>
                <button type="button" className="so-btn" aria-disabled={i === 0 || undefined} onClick={() => i > 0 && swap(i, i - 1)}>
                  ↑
                </button>
                <button
                  type="button"
                  className="so-btn"
                  aria-disabled={i === order.length - 1 || undefined}
                  onClick={() => i < order.length - 1 && swap(i, i + 1)}
                >
                  ↓
                </button>
              </div>
            )
          })}
        </div>
        <button type="button" className="btn-reset" onClick={() => s.resetSidebarOrder()}>
          {t('settings.reset_order')}
        </button>
      </div>
    </section>
  )
}

function WindowSection() {
  const { t } = useTranslation()
  const [autostartOn, setAutostartOn] = useState(false)
  useEffect(() => {
    let gone = false
    autostart
      .isEnabled()
      .then((on) => !gone && setAutostartOn(!!on))
      .catch((e) => console.error('Failed to read autostart state:', e))
    return () => {
      gone = true
    }
  }, [])
  // A second click while the first change is on its way would act on the
  // state from before it.
  const changing = useRef(false)
  const toggle = async () => {
    if (changing.current) return
    changing.current = true
    try {
      if (autostartOn) await autostart.disable()
      else await autostart.enable()
      setAutostartOn(!autostartOn)
    } catch (e) {
      console.error('Autostart toggle failed:', e)
    } finally {
      changing.current = false
    }
  }
  return (
    <section className="settings-section">
      <h2>🪟 {t('settings.window_title')}</h2>
      <SettingItem
        row
        label={'🚀 ' + t('settings.autostart')}
        desc={t('settings.autostart_desc')}
        control={<Switch on={autostartOn} onClick={() => void toggle()} />}
      />
    </section>
  )
}

function NotificationSection() {
  const { t } = useTranslation()
  const n = useSettingsStore((s) => s.notifications)
  const s = useSettingsStore.getState()
  const toggleEnabled = async () => {
    if (n.enabled) {
      s.setNotificationSettings({ enabled: false })
      return
    }
    try {
      let granted = await notificationsAllowed()
      if (!granted && typeof Notification !== 'undefined') granted = (await Notification.requestPermission()) === 'granted'
      if (granted) s.setNotificationSettings({ enabled: true })
      else console.warn('Notification permission denied')
    } catch (e) {
      console.error('Notification permission flow failed:', e)
    }
  }
  return (
    <section className="settings-section">
      <h2>🔔 {t('settings.notification_title')}</h2>
      <SettingItem
        row
        label={t('settings.notification_enable')}
        desc={t('settings.notification_enable_desc')}
        control={<Switch on={n.enabled} onClick={() => void toggleEnabled()} />}
      />
      <SettingItem
        row
        label={'🍅 ' + t('settings.notification_pomodoro')}
        desc={t('settings.notification_pomodoro_desc')}
        control={
          <Switch
            on={n.enabled && n.pomodoro}
            disabled={!n.enabled}
            onClick={() => s.setNotificationSettings({ pomodoro: !n.pomodoro })}
          />
        }
      />
    </section>
  )
}

function AboutSection() {
  const { t } = useTranslation()
  return (
    <section className="settings-section about">
      <h2>ℹ️ About</h2>
      <div className="about-body">
        <div className="about-logo">CORVANE</div>
        <div className="about-version">{VERSION_LABEL}</div>
        <div className="about-tagline">{t('welcome.subtitle')}</div>
        <div className="about-credit">
          <span className="about-credit-label">Developed by</span>
          <span className="about-credit-name">Quorvex</span>
        </div>
        <div className="about-licenses">{t('settings.third_party_notice')}</div>
      </div>
    </section>
  )
}

export interface SettingsViewProps {
  initialPage?: SettingsPage
}

export function SettingsView({ initialPage = 'main' }: SettingsViewProps) {
  const { t, i18n } = useTranslation()
  const theme = useSettingsStore((s) => s.theme)
  const language = useSettingsStore((s) => s.language)
  const [page, setPage] = useState<SettingsPage>(initialPage)
  const [alarmTab, setAlarmTab] = useState<AlarmTab>('pomodoro')
  const [reportOpen, setReportOpen] = useState(false)
  const [backupBusy, setBackupBusy] = useState(false)
  const backupAsk = useRef<BackupAsk | null>(null)

  useEffect(() => {
    useModuleStore
      .getState()
      .refresh()
      .catch((e) => console.error('Failed to list modules:', e))
  }, [])
  useEffect(() => applyTheme(theme), [theme])
  useEffect(() => {
    if (i18n.language !== language) switchLanguage(language)
  }, [language, i18n.language])

  const slots = settingsSlots
  const askBackup: BackupAsk = (step) => (backupAsk.current ? backupAsk.current(step) : Promise.resolve(false))

  if (page === 'alarm' && slots.AlarmSettingsPage) {
    const Alarm = slots.AlarmSettingsPage
    return (
      <div className="main">
        <Alarm tab={alarmTab} onTabChange={setAlarmTab} onBack={() => setPage('main')} />
      </div>
    )
  }

  const s = useSettingsStore.getState()
  return (
    <div className="main">
      <div className="toolbar">
        <h1>{t('settings.title')}</h1>
        <div className="spacer" />
        <span className="eyebrow settings-motto">{t('welcome.subtitle')}</span>
      </div>
      <div className="view scroll">
        <div className="settings fade">
          <AppearanceSection />
          <section className="settings-section">
            <h2>🌐 {t('settings.lang_title')}</h2>
            <SettingItem
              row
              label={t('settings.lang_title')}
              control={
                <Group
                  value={language}
                  onPick={(l) => s.setLanguage(l)}
                  options={[
                    { id: 'en' as const, label: t('settings.lang_en') },
                    { id: 'ko' as const, label: t('settings.lang_ko') },
                  ]}
                />
              }
            />
          </section>
          <SidebarOrderSection />
          <WindowSection />
          <NotificationSection />
          <section className="settings-section">
            <h2>⏰ {t('settings.alarm_title')}</h2>
            <button type="button" className="settings-nav-row" onClick={() => setPage('alarm')}>
              <span className="setting-text">
                <span className="setting-label">{t('settings.alarm_open')}</span>
                <span className="setting-description">{t('settings.alarm_desc')}</span>
              </span>
              <span className="nav-row-chevron">›</span>
            </button>
          </section>
          <WidgetSwitches />
          <ModuleSwitches />
          {slots.DataManagementSection && (
            <slots.DataManagementSection busy={backupBusy} setBusy={setBackupBusy} askBackup={askBackup} />
          )}
          {slots.SupportSection && <slots.SupportSection onOpenReport={() => setReportOpen(true)} />}
          <AboutSection />
        </div>
      </div>
      {slots.BugReportDialog && <slots.BugReportDialog open={reportOpen} onClose={() => setReportOpen(false)} />}
      {slots.BackupDialog && <slots.BackupDialog onReady={(ask) => (backupAsk.current = ask)} />}
    </div>
  )
}
