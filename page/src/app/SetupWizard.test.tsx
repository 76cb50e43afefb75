import { cleanup, fireEvent, render } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { i18n } from '../shared/i18n'
import { useSettingsStore } from '../shared/settingsStore'
import { SetupWizard } from './SetupWizard'

afterEach(() => cleanup())

const selected = () => document.querySelector('.setup-option-card.selected')?.getAttribute('data-lang')
const next = () => document.querySelector('.setup-next-btn') as HTMLElement

describe('setup wizard', () => {
  it.each(['en', 'ko'] as const)('starts on the stored language %s, and Next keeps it', async (lang) => {
    useSettingsStore.getState().setLanguage(lang)
    await i18n.changeLanguage(lang)
    render(<SetupWizard onComplete={() => {}} />)
    expect(selected()).toBe(lang)
    fireEvent.click(next())
    expect(useSettingsStore.getState().language).toBe(lang)
    expect(i18n.language).toBe(lang)
  })

  it('switches the texts and the stored language as soon as a card is chosen', async () => {
    useSettingsStore.getState().setLanguage('en')
    await i18n.changeLanguage('en')
    render(<SetupWizard onComplete={() => {}} />)
    fireEvent.click(document.querySelector('[data-lang=ko]')!)
    expect(selected()).toBe('ko')
    expect(useSettingsStore.getState().language).toBe('ko')
    expect(next().textContent).toBe('다음 →')
  })
})
