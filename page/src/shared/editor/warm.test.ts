import { afterEach, describe, expect, it, vi } from 'vitest'

afterEach(() => {
  vi.unstubAllGlobals()
  vi.resetModules()
  vi.restoreAllMocks()
})

/** The module afresh, with idle callbacks kept to be run by hand. */
async function withIdle() {
  const waiting = new Map<number, IdleRequestCallback>()
  let next = 1
  vi.stubGlobal('requestIdleCallback', (f: IdleRequestCallback) => (waiting.set(next, f), next++))
  vi.stubGlobal('cancelIdleCallback', (id: number) => waiting.delete(id))
  const idle = () => {
    for (const [id, f] of [...waiting]) {
      waiting.delete(id)
      f({ didTimeout: false, timeRemaining: () => 50 })
    }
  }
  const { warmEditorWhenIdle } = await import('./warm')
  return { warmEditorWhenIdle, idle, waiting }
}

describe('warming the editor up', () => {
  it('opens a grouped document once while idle, and leaves the page as it was', async () => {
    const { warmEditorWhenIdle, idle, waiting } = await withIdle()
    const { Editor } = await import('@tiptap/core')
    const made = vi.spyOn(Editor.prototype, 'destroy')
    const body = document.body.innerHTML
    warmEditorWhenIdle()
    expect(made).not.toHaveBeenCalled()
    idle()
    expect(made).toHaveBeenCalledTimes(1)
    const editor = made.mock.contexts[0] as InstanceType<typeof Editor>
    expect(editor.state.doc.firstChild?.type.name).toBe('blockGroup')
    warmEditorWhenIdle()
    expect(waiting.size).toBe(0)
    expect(document.body.innerHTML).toBe(body)
  })

  it('is called off before the page is idle', async () => {
    const { warmEditorWhenIdle, idle } = await withIdle()
    const { Editor } = await import('@tiptap/core')
    const made = vi.spyOn(Editor.prototype, 'destroy')
    warmEditorWhenIdle()()
    idle()
    expect(made).not.toHaveBeenCalled()
  })
})
