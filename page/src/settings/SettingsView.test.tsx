import { act, cleanup, fireEvent, render } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'

let release: () => void = () => {}
const autostartCalls: string[] = []
const slowly = (what: string) => async () => {
  autostartCalls.push(what)
  await new Promise<void>((r) => (release = r))
}
vi.mock('../platform', () => ({
  invoke: vi.fn(async (cmd: string) => (cmd === 'corvane_list_modules' ? [] : null)),
  isCorvane: () => false,
  listen: vi.fn(async () => () => {}),
  autostart: { isEnabled: async () => false, enable: slowly('enable'), disable: slowly('disable') },
  isPermissionGranted: async () => false,
}))

await import('../shared/i18n')
const { SettingsView } = await import('./SettingsView')

afterEach(() => cleanup())

const rowSwitch = (label: string) =>
  Array.from(document.querySelectorAll('.setting-row'))
    .find((r) => r.textContent?.includes(label))
    ?.querySelector('.switch') as HTMLElement

describe('settings view', () => {
  it('ignores further clicks on the launch-at-login switch while its change is on its way', async () => {
    render(<SettingsView />)
    await act(async () => {})
    const sw = () => rowSwitch('Start at login')
    fireEvent.click(sw())
    fireEvent.click(sw())
    await act(async () => release())
    expect(sw().className).toContain('on')
    await act(async () => fireEvent.click(sw()))
    await act(async () => release())
    expect(autostartCalls).toEqual(['enable', 'disable'])
    expect(sw().className).toContain('off')
  }, 30_000) // the whole settings view renders here
})
