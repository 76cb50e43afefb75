// The task widgets reload the list every 25 s and whenever their window gains
// the focus; the main window's changes also arrive through the sync ping. A
// hidden widget does not reload; shown again, it reloads at once if a reload
// came due meanwhile.

import { useEffect } from 'react';
import { getCurrentWindow, isCorvane } from '../../platform';
import { everyWhileShown } from '../../shared/whileShown';
import { taskStore } from '../../tasks/taskStore';

export const WIDGET_REFRESH_MS = 25_000;

export function useWidgetTaskRefresh(): void {
  useEffect(() => {
    const refresh = () => void taskStore.getState().refresh();
    const stopRefreshing = everyWhileShown(refresh, WIDGET_REFRESH_MS);
    let off: (() => void) | undefined;
    let gone = false;
    if (isCorvane()) {
      try {
        getCurrentWindow()
          .onFocusChanged((e) => {
            if (e.payload) refresh();
          })
          .then((u) => (gone ? u() : (off = u)))
          .catch((e) => console.warn('[widget] focus listener failed', e));
      } catch (e) {
        console.warn('[widget] focus listener failed', e);
      }
    }
    // Outside the desktop shell (a plain browser) the page's own focus event stands in.
    const onFocus = () => refresh();
    if (!isCorvane()) window.addEventListener('focus', onFocus);
    return () => {
      gone = true;
      stopRefreshing();
      off?.();
      window.removeEventListener('focus', onFocus);
    };
  }, []);
}
