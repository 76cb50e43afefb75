// The page's view of which native modules run. Filled by the first refresh
// (the dashboard's boot); until then every tab counts as available.
import { create } from 'zustand'
import { invoke } from '../platform'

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

export const useModuleStore = create<ModuleStoreState>()((set, get) => ({
  modules: [],
  loaded: false,
  refresh: async () => {
    const rows = await invoke<ModuleRow[]>('corvane_list_modules')
    set({ modules: Array.isArray(rows) ? rows : [], loaded: true })
  },
  enable: async (id) => {
    await invoke('corvane_enable_module', { id })
    await get().refresh()
  },
  disable: async (id) => {
    await invoke('corvane_disable_module', { id })
    await get().refresh()
  },
}))

export const moduleStore = useModuleStore

export function activeModuleIds(modules: readonly ModuleRow[]): Set<string> {
  return new Set(modules.filter((m) => m.state === 'active').map((m) => m.id))
}
