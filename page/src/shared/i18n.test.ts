import { beforeEach, describe, expect, it } from 'vitest'
import { i18n, primarySubtag, translationTables, type TextTree } from './i18n'

function keys(tree: TextTree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([k, v]) =>
    v && typeof v === 'object' && !Array.isArray(v) ? keys(v, `${prefix}${k}.`) : [`${prefix}${k}`],
  )
}

// Keys that exist in one language only: English plural pairs Korean does not
// need, and the few texts each table holds alone.
const ONLY_EN = ['pomodoro.focus', 'sidebar.subtitle', 'widget.cal_weeks_n_one', 'widget.cal_weeks_n_other']
const ONLY_KO = ['calendar.title', 'settings.appearance_title', 'settings.theme_mode', 'widget.cal_weeks_n']
const onlyKo = (k: string) => ONLY_KO.includes(k) || k.startsWith('seed.welcome.')

beforeEach(async () => {
  await i18n.changeLanguage('en')
})

describe('translation tables', () => {
  it('hold the same keys in both languages', () => {
    const en = new Set(keys(translationTables.en))
    const ko = new Set(keys(translationTables.ko))
    expect([...en].filter((k) => !ko.has(k) && !ONLY_EN.includes(k))).toEqual([])
    expect([...ko].filter((k) => !en.has(k) && !onlyKo(k))).toEqual([])
  })

  it('hold no empty text', () => {
    for (const lang of ['en', 'ko'] as const) {
      for (const k of keys(translationTables[lang])) expect(i18n.t(k, { lng: lang }), `${lang} ${k}`).not.toBe('')
    }
  })

  it('speak of this platform, and name the tray items as the tray menu shows them', () => {
    for (const lang of ['en', 'ko'] as const) {
      for (const k of keys(translationTables[lang])) expect(i18n.t(k, { lng: lang }), `${lang} ${k}`).not.toMatch(/\bWindows\b/)
      expect(i18n.t('settings.close_modal_msg', { lng: lang })).toContain(i18n.t('tray.quit', { lng: lang }))
    }
  })
})

describe('lookup', () => {
  it.each([
    ['en', 1, '1 thing'],
    ['en', 2, '2 things'],
    ['en', 0, '0 things'],
    ['ko', 1, '1가지'],
    ['ko', 2, '2가지'],
  ])('%s plural of today.n_things with %s', async (lng, count, text) => {
    await i18n.changeLanguage(lng)
    expect(i18n.t('today.n_things', { count })).toBe(text)
  })

  it('resolves a plain Korean key when the language has no plural entry', async () => {
    i18n.addResource('ko', 'translation', 'test.weeks_n', '{{count}}주')
    i18n.addResource('en', 'translation', 'test.weeks_n_one', '{{count}} week')
    i18n.addResource('en', 'translation', 'test.weeks_n_other', '{{count}} weeks')
    expect(i18n.t('test.weeks_n', { count: 3 })).toBe('3 weeks')
    await i18n.changeLanguage('ko')
    expect(i18n.t('test.weeks_n', { count: 3 })).toBe('3주')
  })

  it('falls back to English, then to the default text, then to the key', async () => {
    i18n.addResource('en', 'translation', 'test.english_only', 'Focus')
    await i18n.changeLanguage('ko')
    expect(i18n.t('test.english_only')).toBe('Focus')
    expect(i18n.t('test.nowhere', 'Default')).toBe('Default')
    expect(i18n.t('test.nowhere')).toBe('test.nowhere')
  })

  it('inserts placeholder values unescaped', () => {
    expect(i18n.t('settings.module_toggle_failed', { error: '<b>&"x"</b>' })).toBe('Toggle failed: <b>&"x"</b>')
    expect(i18n.t('settings.module_toggled_off', { name: 'Calendar' })).toBe('Calendar disabled')
  })

  it('keeps the document language attribute on the primary subtag', async () => {
    await i18n.changeLanguage('ko')
    expect(document.documentElement.getAttribute('lang')).toBe('ko')
    await i18n.changeLanguage('en')
    expect(document.documentElement.getAttribute('lang')).toBe('en')
    expect(primarySubtag('en-US')).toBe('en')
    expect(primarySubtag(undefined)).toBe('en')
  })
})
