// The widget page: picks its widget from the window's label and shows it.
import { useTranslation } from 'react-i18next'
import { currentLabel } from '../platform'
import { WidgetFrame, useWidgetChrome, useWidgetGeometry } from './chrome'
import { widgetEntry, type WidgetEntry } from './registry'

/** The widget id: from the window label, else the address's `w`, else todayTasks. */
export function chooseWidgetId(label: string | null, search: string): string {
  if (label && label.startsWith('widget-')) return label.slice('widget-'.length)
  const w = new URLSearchParams(search).get('w')
  if (w && widgetEntry(w)) return w
  return 'todayTasks'
}

/** A widget whose view has not been plugged in: its frame with an empty panel. */
function EmptyWidget({ entry }: { entry: WidgetEntry }) {
  const { t } = useTranslation()
  useWidgetGeometry(entry.id)
  const chrome = useWidgetChrome(entry.id, entry.mainView)
  return <WidgetFrame id={entry.id} chrome={chrome} title={t(entry.titleKey)} />
}

export function WidgetApp({ id }: { id: string }) {
  const entry = widgetEntry(id)
  if (!entry) {
    return (
      <div className="widget-container">
        <div className="widget-glass">unknown widget: {id}</div>
      </div>
    )
  }
  const View = entry.view
  return View ? <View /> : <EmptyWidget entry={entry} />
}

export function widgetIdOfThisWindow(): string {
  let label: string | null
  try {
    label = currentLabel()
  } catch {
    label = null
  }
  return chooseWidgetId(label, typeof location !== 'undefined' ? location.search : '')
}
