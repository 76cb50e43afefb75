// The advanced section: the feature modules behind the views, their native
// state and a switch each. Switching off a module that active modules need
// asks first and can switch those off one after the other.
import { useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { useTranslation } from 'react-i18next'
import type { TFunction } from 'i18next'
import { moduleEmoji, tabModuleIds } from '../app/viewIds'
import { useModuleStore, type ModuleRow } from '../app/moduleStore'
import { errorText } from '../shared/errorText'
import { toast } from '../shared/toast'
import { Switch } from '../shared/components/Switch'

export function moduleKey(id: string): string {
  return id.replace(/\./g, '_')
}

export function moduleName(t: TFunction, id: string): string {
  return t(`modules.${moduleKey(id)}.name`, { defaultValue: id })
}

const RESPONSIVE_STATES = ['active', 'disabled', 'loaded']

interface Blocked {
  row: ModuleRow
  dependents: string[]
}

export function ModuleSwitches() {
  const { t } = useTranslation()
  const modules = useModuleStore((s) => s.modules)
  const [open, setOpen] = useState(false)
  const [blocked, setBlocked] = useState<Blocked | null>(null)
  const listed = modules.filter((m) => tabModuleIds.includes(m.id))
  const listedOnly = (ids: readonly string[] | undefined) => (ids ?? []).filter((id) => tabModuleIds.includes(id))
  const store = useModuleStore.getState()
  // Modules whose change is still on its way: a second click would act on the
  // state from before the first one and undo it.
  const inFlight = useRef(new Set<string>())
  const claim = (ids: string[]) => {
    if (ids.some((id) => inFlight.current.has(id))) return false
    for (const id of ids) inFlight.current.add(id)
    return true
  }
  const release = (ids: string[]) => {
    for (const id of ids) inFlight.current.delete(id)
  }

  const toggle = async (row: ModuleRow) => {
    const name = moduleName(t, row.id)
    if (inFlight.current.has(row.id)) return
    if (row.state === 'active' && (row.active_dependents ?? []).length > 0) {
      setBlocked({ row, dependents: [...row.active_dependents] })
      return
    }
    if (!claim([row.id])) return
    try {
      if (row.state === 'active') {
        await store.disable(row.id)
        toast.success(t('settings.module_toggled_off', { name }))
      } else {
        await store.enable(row.id)
        toast.success(t('settings.module_toggled_on', { name }))
      }
    } catch (e) {
      toast.error(t('settings.module_toggle_failed', { error: errorText(e) }))
    } finally {
      release([row.id])
    }
  }

  const cascade = async ({ row, dependents }: Blocked) => {
    setBlocked(null)
    const ids = [...dependents, row.id]
    if (!claim(ids)) return
    try {
      for (const dep of dependents) await store.disable(dep)
      await store.disable(row.id)
      toast.success(t('settings.module_toggled_off', { name: moduleName(t, row.id) }))
    } catch (e) {
      toast.error(t('settings.module_toggle_failed', { error: errorText(e) }))
    } finally {
      release(ids)
    }
  }

  return (
    <section className="settings-section settings-advanced">
      <button type="button" className="settings-advanced-header" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="setting-text">
          <h2>🛠️ {t('settings.advanced_title')}</h2>
          <span className="setting-description">{t('settings.advanced_desc')}</span>
        </span>
        <span className={`advanced-chevron${open ? ' open' : ''}`}>›</span>
      </button>
      {open && (
        <div className="settings-advanced-body">
          <div className="modules-title">🧩 {t('settings.modules_title')}</div>
          <div className="setting-description">{t('settings.modules_desc')}</div>
          <div className="modules-list">
            {listed.map((row) => {
              const deps = listedOnly(row.deps)
              const dependents = listedOnly(row.active_dependents)
              const stateText = t(`settings.module_state_${row.state}`, { defaultValue: row.state })
              const responsive = RESPONSIVE_STATES.includes(row.state)
              return (
                <div key={row.id} className={`module-row${row.state === 'crashed' ? ' is-crashed' : ''}`} data-module={row.id}>
                  <span className="module-emoji">{moduleEmoji(row.id)}</span>
                  <div className="module-text">
                    <div className="module-title">
                      <span>{moduleName(t, row.id)}</span>
                      <span className={`module-state-badge state-${row.state}`}>{stateText}</span>
                    </div>
                    <div className="module-desc">{t(`modules.${moduleKey(row.id)}.desc`, { defaultValue: row.id })}</div>
                    {deps.length > 0 && (
                      <div className="module-deps">
                        {t('settings.module_deps_label')}: {deps.map((d) => moduleName(t, d)).join(' · ')}
                      </div>
                    )}
                    {row.state === 'active' && dependents.length > 0 && (
                      <div className="module-dependents">
                        {t('settings.module_dependents_warning', { list: dependents.map((d) => moduleName(t, d)).join(', ') })}
                      </div>
                    )}
                  </div>
                  <Switch
                    on={row.state === 'active'}
                    disabled={!responsive}
                    title={row.state === 'crashed' ? stateText : undefined}
                    onClick={() => void toggle(row)}
                  />
                </div>
              )
            })}
          </div>
        </div>
      )}
      {blocked &&
        // The content area is a layout containment boundary, which would
        // confine a fixed backdrop to it: the dialog lives in the body.
        createPortal(
        <div className="modal-overlay" onClick={() => setBlocked(null)}>
          <div className="module-blocked-modal" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
            <h3>{t('settings.module_disable_blocked_title')}</h3>
            <p>
              {t('settings.module_disable_blocked_msg', {
                name: moduleName(t, blocked.row.id),
                deps: blocked.dependents.map((d) => moduleName(t, d)).join(', '),
              })}
            </p>
            <div className="modal-actions">
              <button type="button" className="btn-secondary" onClick={() => setBlocked(null)}>
                {t('common.cancel')}
              </button>
              <button type="button" className="btn-primary" onClick={() => void cascade(blocked)}>
                {t('settings.module_disable_blocked_cascade')}
              </button>
            </div>
          </div>
        </div>,
        document.body,
        )}
    </section>
  )
}
