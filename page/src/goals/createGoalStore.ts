// The goal store: the page's copy of the goals module's list. Changes show at
// once and are put back as they were when the module refuses them. Nothing
// loads or shows it while `goalsEnabled` is off.

import { createStore, type StoreApi } from 'zustand/vanilla'
import { errorText } from '../shared/errorText'

/** Goals are kept by the native side; the page shows none yet. */
export const goalsEnabled = false

export interface Goal {
  id: string
  title: string
  targetDate: string
  startDate?: string
  note?: string
  color?: string
  completed: boolean
  createdAt: number
}

export type NewGoal = Pick<Goal, 'title' | 'targetDate'> & Partial<Pick<Goal, 'startDate' | 'note' | 'color'>>

export const FAILURE_TEXT = {
  hydrate: '목표 로딩 실패: ',
  add: '목표 추가 실패: ',
  update: '목표 수정 실패: ',
  setCompleted: '목표 상태 변경 실패: ',
  delete: '목표 삭제 실패: ',
} as const

export interface GoalStoreDeps {
  rpc: (method: string, params?: Record<string, unknown>) => Promise<unknown>
  toastError: (message: string) => void
  log?: Pick<Console, 'log' | 'error'>
}

export interface GoalState {
  goals: Goal[]
  _hydrated: boolean
  _hydrate(): Promise<void>
  addGoal(goal: NewGoal): Promise<void>
  updateGoal(goal: Goal): Promise<void>
  setCompleted(id: string, completed: boolean): Promise<void>
  deleteGoal(id: string): Promise<void>
}

export function createGoalStore(deps: GoalStoreDeps): StoreApi<GoalState> {
  const log = deps.log ?? console
  return createStore<GoalState>()((set, get) => {
    /** Shows the change at once; a refused call puts the list back as it was. */
    const optimistic = async (
      name: 'updateGoal' | 'setCompleted' | 'deleteGoal',
      text: string,
      change: (goals: Goal[]) => Goal[],
      call: () => Promise<unknown>,
    ) => {
      const before = get().goals
      set({ goals: change(before) })
      try {
        await call()
      } catch (err) {
        log.error(`[goalStore] ${name} failed`, errorText(err))
        set({ goals: before })
        deps.toastError(text + errorText(err))
      }
    }

    return {
      goals: [],
      _hydrated: false,

      async _hydrate() {
        if (get()._hydrated) return
        try {
          const reply = await deps.rpc('corvane.goals.list', {})
          const goals = Array.isArray(reply) ? (reply as Goal[]) : []
          set({ goals, _hydrated: true })
          log.log(`[goalStore] hydrated ${goals.length} goals`)
        } catch (err) {
          log.error('[goalStore] _hydrate failed', errorText(err))
          deps.toastError(FAILURE_TEXT.hydrate + errorText(err))
        }
      },

      async addGoal(goal) {
        try {
          const made = (await deps.rpc('corvane.goals.create', { ...goal })) as Goal
          set((s) => ({ goals: [...s.goals, made] }))
        } catch (err) {
          log.error('[goalStore] addGoal failed', errorText(err))
          deps.toastError(FAILURE_TEXT.add + errorText(err))
        }
      },

      updateGoal: (goal) =>
        optimistic(
          'updateGoal',
          FAILURE_TEXT.update,
          (goals) => goals.map((g) => (g.id === goal.id ? goal : g)),
          () => deps.rpc('corvane.goals.update', { ...goal }),
        ),

      setCompleted: (id, completed) =>
        optimistic(
          'setCompleted',
          FAILURE_TEXT.setCompleted,
          (goals) => goals.map((g) => (g.id === id ? { ...g, completed } : g)),
          () => deps.rpc('corvane.goals.set_completed', { id, completed }),
        ),

      deleteGoal: (id) =>
        optimistic(
          'deleteGoal',
          FAILURE_TEXT.delete,
          (goals) => goals.filter((g) => g.id !== id),
          () => deps.rpc('corvane.goals.delete', { id }),
        ),
    }
  })
}
