// This window's goal store, wired to the bridge and the toasts.
import { rpc } from '../shared/rpc'
import { toast } from '../shared/toast'
import { createGoalStore } from './createGoalStore'

export const goalStore = createGoalStore({
  rpc: (method, params) => rpc(method, params ?? {}),
  toastError: (message) => {
    toast.error(message)
  },
})

export { goalsEnabled } from './createGoalStore'
