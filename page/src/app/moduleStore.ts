// The page's view of which native modules run. Filled by the first refresh
// (the dashboard's boot); until then every tab counts as available.
import { create } from 'zustand'
import { invoke } from '../platform'
import { moduleBack } from '../shared/moduleBack'

export interface ModuleRow {
  id: string
  state: string
  deps: string[]
  active_dependents: string[]
}

interface ModuleStoreState {
  modules: ModuleRow[]
  loaded: boolean
  refresh: () => Promise<void>
  enable: (id: string) => Promise<void>
  disable: (id: string) => Promise<void>
}

// The list is read back after a refusal too: a switch-off that failed may
// still have changed the module's state (one that crashed while stopping).
async function switchModule(command: string, id: string): Promise<void> {
  try {
    await invoke(command, { id })
  } catch (e) {
    await useModuleStore
      .getState()
      .refresh()
      .catch(() => undefined)
    throw e
  }
  await useModuleStore.getState().refresh()
}

export const useModuleStore = create<ModuleStoreState>()((set) => ({
  modules: [],
  loaded: false,
  refresh: async () => {
    const rows = await invoke<ModuleRow[]>('corvane_list_modules')
    set({ modules: Array.isArray(rows) ? rows : [], loaded: true })
  },
  enable: async (id) => {
    await switchModule('corvane_enable_module', id)
    moduleBack(id)
  },
  disable: (id) => switchModule('corvane_disable_module', id),
}))

export const moduleStore = useModuleStore

export function activeModuleIds(modules: readonly ModuleRow[]): Set<string> {
  return new Set(modules.filter((m) => m.state === 'active').map((m) => m.id))
}
