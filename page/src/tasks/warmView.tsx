// The first visit of the tasks or the calendar tab after a start cost about
// three times a later one: its code ran for the first time, compiled as it
// went; every font size the view draws text in was set up on the spot, each
// asking the browser process for its rendering and shaping its first text
// cold; and the task list's day index and the month's entries were worked
// out then. Once the task list is in, while the page is idle, each of the two
// views is drawn once out of sight, laid out, and taken away again within
// the same task, so nothing else on the page, nor the user, ever meets it.
// What it leaves is the engine's warmed code and fonts and the list's kept
// derived data.

import type { ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { taskStore } from './taskStore';

function drawOnce(view: ReactNode): void {
  // Where the dashboard shows its views, so the view lays out at its own size.
  const box = document.querySelector('.dashboard-main')?.getBoundingClientRect();
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  Object.assign(host.style, {
    position: 'fixed',
    left: `${box?.left ?? 0}px`,
    top: `${box?.top ?? 0}px`,
    width: `${box?.width || window.innerWidth}px`,
    height: `${box?.height || window.innerHeight}px`,
    display: 'flex',
    flexDirection: 'column',
    overflow: 'hidden',
    visibility: 'hidden',
    pointerEvents: 'none',
    contain: 'strict',
  });
  document.body.appendChild(host);
  const root = createRoot(host);
  try {
    flushSync(() => root.render(view));
    void host.offsetHeight;
  } finally {
    root.unmount();
    host.remove();
  }
}

/** Draws the view once while the page is idle after the task list has loaded (once a page). */
export function warmViewWhenIdle(name: string, view: () => ReactNode): void {
  if (typeof requestIdleCallback !== 'function' || typeof document === 'undefined') return;
  const schedule = () =>
    requestIdleCallback(
      () => {
        try {
          drawOnce(view());
        } catch (e) {
          console.error(`[${name}] warming up failed:`, e);
        }
      },
      { timeout: 5000 },
    );
  if (taskStore.getState()._hydrated) {
    schedule();
    return;
  }
  const stop = taskStore.subscribe((s) => {
    if (!s._hydrated) return;
    stop();
    schedule();
  });
}
