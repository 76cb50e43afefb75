// Translation service of both pages: two tables ("en", "ko") assembled from
// group files, English as the fallback, placeholders inserted as they are.
//
// To add texts: drop a file `src/shared/i18n/groups/<group>.ts` (or
// `src/<your-folder>/translations.ts`) that exports `en` and `ko` objects,
// e.g. `export const en = { tasks: { title: 'Tasks' } }`. Every such file is
// picked up at build time and merged key by key; nothing else to register.
import i18next, { type i18n as I18n } from 'i18next'
import { initReactI18next } from 'react-i18next'

export type TextTree = { [key: string]: string | string[] | TextTree }

interface GroupModule {
  en?: TextTree
  ko?: TextTree
}

const groupModules = import.meta.glob<GroupModule>(['./groups/*.ts', '/src/*/translations.ts'], { eager: true })

function deepMerge(into: TextTree, from: TextTree): TextTree {
  for (const [k, v] of Object.entries(from)) {
    const cur = into[k]
    if (v && typeof v === 'object' && !Array.isArray(v) && cur && typeof cur === 'object' && !Array.isArray(cur)) {
      deepMerge(cur, v)
    } else if (v && typeof v === 'object' && !Array.isArray(v)) {
      into[k] = deepMerge({}, v)
    } else {
      into[k] = v
    }
  }
  return into
}

function buildTable(lang: 'en' | 'ko'): TextTree {
  const table: TextTree = {}
  for (const path of Object.keys(groupModules).sort()) {
    const part = groupModules[path][lang]
    if (part) deepMerge(table, part)
  }
  return table
}

export const translationTables: Record<'en' | 'ko', TextTree> = { en: buildTable('en'), ko: buildTable('ko') }

export function primarySubtag(lng: string | undefined): string {
  if (!lng) return 'en'
  return lng.split('-')[0] || 'en'
}

function syncLangAttribute(lng: string | undefined): void {
  if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', primarySubtag(lng))
}

export const i18n: I18n = i18next.createInstance()

i18n.use(initReactI18next)
void i18n.init({
  resources: {
    en: { translation: translationTables.en },
    ko: { translation: translationTables.ko },
  },
  lng: 'en',
  fallbackLng: 'en',
  interpolation: { escapeValue: false },
  returnNull: false,
  initAsync: false,
  react: { useSuspense: false },
  showSupportNotice: false,
})

syncLangAttribute(i18n.language)
i18n.on('languageChanged', syncLangAttribute)

/** Switches this page's language at once, when it differs. */
export function switchLanguage(lng: string): void {
  if (i18n.language !== lng) void i18n.changeLanguage(lng)
}

export const t = i18n.t.bind(i18n)
