import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const invoke = vi.fn<(cmd: string) => Promise<unknown>>()
vi.mock('../platform', () => ({
  invoke: (cmd: string) => invoke(cmd),
  isCorvane: () => true,
}))

const { i18n } = await import('../shared/i18n')
const { DamagedStartNotice } = await import('./DamagedStartNotice')

beforeEach(async () => {
  invoke.mockReset()
  await i18n.changeLanguage('en')
})
afterEach(() => cleanup())

async function shown(reply: () => Promise<unknown>) {
  invoke.mockImplementation(reply)
  render(<DamagedStartNotice />)
  await act(async () => {})
  return document.querySelector('.damaged-start-notice')
}

describe('damaged start notice', () => {
  it('says the data could not be read, that a fresh database was started and where the damaged file is', async () => {
    const kept = '/home/u/.local/share/corvane/QIV/CORVANE/corvane.db.corrupt-1766000000'
    const box = await shown(async () => ({ damagedFile: kept }))
    expect(invoke).toHaveBeenCalledWith('corvane_start_notice')
    expect(box).not.toBeNull()
    expect(box!.textContent).toContain('Your data could not be read')
    expect(box!.textContent).toContain('a fresh, empty database was started')
    expect(box!.querySelector('code')!.textContent).toBe(kept)
    fireEvent.click(screen.getByText('Close'))
    expect(document.querySelector('.damaged-start-notice')).toBeNull()
  })

  it('shows nothing after an ordinary start, for a reply it cannot read, or when the question fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const replies: Array<() => Promise<unknown>> = [
      async () => null,
      async () => ({ damagedFile: 7 }),
      async () => 'corvane.db.corrupt-1',
      async () => Promise.reject(new Error('state `daemon` is not registered')),
    ]
    for (const reply of replies) {
      expect(await shown(reply)).toBeNull()
      cleanup()
    }
    expect(error).toHaveBeenCalledTimes(1)
    error.mockRestore()
  })
})
