import { act, cleanup, render } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { switchLanguage } from '../shared/i18n'

vi.mock('../shared/rpc', () => ({ rpc: vi.fn(async () => null) }))
const { AlarmProfileEditor } = await import('./AlarmProfileEditor')

afterEach(() => {
  cleanup()
  switchLanguage('en')
})

describe('alarm profile editor', () => {
  it.each(['en', 'ko'])('titles the preview buttons "Preview" in %s', (language) => {
    act(() => switchLanguage(language))
    render(<AlarmProfileEditor profileName="pomodoro" title="t" />)
    const titles = [...document.querySelectorAll('.alarm-pick-preview')].map((b) => b.getAttribute('title'))
    // Six clips to preview; the custom tile without a file opens the picker instead.
    expect(titles.slice(0, 6)).toEqual(Array(6).fill('Preview'))
    expect(titles[6]).toBe(language === 'ko' ? '파일 선택' : 'Choose file')
  })
})
