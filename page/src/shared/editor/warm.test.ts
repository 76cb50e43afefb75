import { afterEach, describe, expect, it, vi } from 'vitest'
import '../i18n'

vi.mock('./openedDocuments', async (original) => {
  const actual = await original<typeof import('./openedDocuments')>()
  return { ...actual, documentIn: vi.fn(actual.documentIn) }
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.resetModules()
  vi.restoreAllMocks()
})

/** The module afresh, with idle callbacks kept to be run by hand, each in an idle moment with no time to spare. */
async function withIdle() {
  const waiting = new Map<number, IdleRequestCallback>()
  let next = 1
  vi.stubGlobal('requestIdleCallback', (f: IdleRequestCallback) => (waiting.set(next, f), next++))
  vi.stubGlobal('cancelIdleCallback', (id: number) => waiting.delete(id))
  const idle = () => {
    for (const [id, f] of [...waiting]) {
      waiting.delete(id)
      f({ didTimeout: false, timeRemaining: () => 0 })
    }
  }
  const { warmEditorWhenIdle } = await import('./warm')
  return { warmEditorWhenIdle, idle, waiting }
}

describe('warming the editor up', () => {
  it('opens a grouped document once while idle, then lays the whole editor out in the page, and leaves the page as it was', async () => {
    const { warmEditorWhenIdle, idle, waiting } = await withIdle()
    const { Editor } = await import('@tiptap/core')
    const made = vi.spyOn(Editor.prototype, 'destroy')
    const body = document.body.innerHTML
    const head = document.head.innerHTML
    warmEditorWhenIdle()
    expect(made).not.toHaveBeenCalled()
    idle()
    expect(made).toHaveBeenCalledTimes(1)
    const editor = made.mock.contexts[0] as InstanceType<typeof Editor>
    expect(editor.state.doc.firstChild?.type.name).toBe('blockGroup')
    expect(document.body.innerHTML).toBe(body)

    // The editor in the page, toolbar and all, out of sight and of reach while it is laid out.
    const measured: { el: HTMLElement; inPage: boolean; toolbar: boolean; heading?: string | null }[] = []
    const layout = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      measured.push({
        el: this,
        inPage: this.parentElement === document.body,
        toolbar: !!this.querySelector('.rte-toolbar'),
        heading: this.querySelector('.rte-content h2')?.textContent,
      })
      return 0
    })
    // The sample read again a few times, and copied into another schema as a long text opened again is, then the layout.
    const { documentIn } = await import('./openedDocuments')
    const copied = vi.mocked(documentIn)
    for (let i = 0; i < 8 && measured.length === 0; i++) idle()
    expect(copied).toHaveBeenCalled()
    for (const [schema, doc] of copied.mock.calls) {
      expect(doc.firstChild?.type.name).toBe('blockGroup')
      expect(doc.type.schema).not.toBe(schema)
    }
    expect(made).toHaveBeenCalledTimes(2)
    const seen = measured.find(({ inPage }) => inPage)
    expect(seen).toMatchObject({ toolbar: true, heading: 'Heading' })
    const host = seen?.el
    expect(host?.getAttribute('aria-hidden')).toBe('true')
    expect(host?.hasAttribute('inert')).toBe(true)
    expect(host?.style.visibility).toBe('hidden')
    layout.mockRestore()

    warmEditorWhenIdle()
    expect(waiting.size).toBe(0)
    expect(document.body.innerHTML).toBe(body)
    expect(document.head.innerHTML).toBe(head)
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
