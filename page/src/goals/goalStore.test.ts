import { describe, expect, it } from 'vitest'
import { createGoalStore, type Goal } from './createGoalStore'

const goal = (id: string, completed = false): Goal => ({ id, title: id, targetDate: '2025-09-01', completed, createdAt: 1 })

function harness(failing: Set<string>) {
  const toasts: string[] = []
  const store = createGoalStore({
    rpc: async (method) => {
      if (failing.has(method)) throw `rpc[-32603] sqlite: ${method} refused`
      if (method === 'corvane.goals.list') return [goal('a'), goal('b')]
      if (method === 'corvane.goals.create') return goal('new')
      return { ok: true }
    },
    toastError: (m) => toasts.push(m),
    log: { log: () => {}, error: () => {} },
  })
  return { store, toasts }
}

describe('goal store', () => {
  it('a refused change puts the list back as it was and names the action', async () => {
    const cases: [string, (s: ReturnType<typeof harness>['store']) => Promise<void>, string][] = [
      ['corvane.goals.set_completed', (s) => s.getState().setCompleted('a', true), '목표 상태 변경 실패: '],
      ['corvane.goals.delete', (s) => s.getState().deleteGoal('b'), '목표 삭제 실패: '],
      ['corvane.goals.update', (s) => s.getState().updateGoal({ ...goal('a'), title: 'x' }), '목표 수정 실패: '],
    ]
    for (const [method, act, text] of cases) {
      const h = harness(new Set([method]))
      await h.store.getState()._hydrate()
      const before = h.store.getState().goals
      await act(h.store)
      expect(h.store.getState().goals).toEqual(before)
      expect(h.toasts).toEqual([`${text}rpc[-32603] sqlite: ${method} refused`])
    }
  })

  it('a failed load can be tried again; an added goal goes last', async () => {
    const failing = new Set(['corvane.goals.list'])
    const h = harness(failing)
    await h.store.getState()._hydrate()
    expect(h.store.getState()._hydrated).toBe(false)
    failing.clear()
    await h.store.getState()._hydrate()
    await h.store.getState().addGoal({ title: 'new', targetDate: '2025-09-01' })
    expect(h.store.getState().goals.map((g) => g.id)).toEqual(['a', 'b', 'new'])
  })
})
