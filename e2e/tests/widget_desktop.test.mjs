// The widgets as desktop widgets under a window manager (openbox): each asks
// for no taskbar button and no pager entry and to be kept above, none is tied
// to the main window (minimising the main window leaves them on the desktop),
// they first line up along the right edge of the main window's screen, and
// their size and place are kept in device-independent pixels, so a change of
// the display scale brings them back at the size they had on the screen.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { desktopForFile, firstStart, makeHome, shownWindows, sleep, startApp, waitFor } from '../lib/harness.mjs';

const WIDGETS = ['todayTasks', 'calendar', 'pomodoro'];

let desktop;
desktopForFile((made) => (desktop = made));

const x11 = (tool, ...args) => execFileSync(tool, args, { env: { ...process.env, ...desktop.env } }).toString();
const xprop = (id, ...names) => x11('xprop', '-id', id, ...names);
const viewable = (id) => /Map State: IsViewable/.test(x11('xwininfo', '-id', id));

// The X window of each of the program's windows, found by its size and title
// among the visible ones (the widgets share one title).
const windowsNamed = (name) => shownWindows(desktop, '--name', name);
const geometry = (id) => {
  const out = x11('xdotool', 'getwindowgeometry', id);
  const [, x, y] = out.match(/Position: (-?\d+),(-?\d+)/);
  const [, w, h] = out.match(/Geometry: (\d+)x(\d+)/);
  return { x: +x, y: +y, w: +w, h: +h };
};

describe('widgets on the desktop', () => {
  test('skip the taskbar and the pager, stay above, stay when the main window is minimised, line up at the right edge', async () => {
    const app = await startApp({ desktop });
    const main = await app.page('main');
    await firstStart(main);
    for (const id of WIDGETS) await main.invoke('corvane_widget_set_visible', { id, visible: true });
    const widgets = await waitFor('the three widget windows', () => {
      const ids = windowsNamed('^CORVANE Widget$');
      return ids.length === 3 ? ids : null;
    });
    for (const id of widgets) {
      const hints = xprop(id, '_NET_WM_STATE', 'WM_TRANSIENT_FOR');
      for (const state of ['_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER', '_NET_WM_STATE_ABOVE'])
        assert.match(hints, new RegExp(`_NET_WM_STATE\\(ATOM\\) = .*${state}`), `${state} on ${id}:\n${hints}`);
      assert.match(hints, /WM_TRANSIENT_FOR: {2}not found/, `no transient-for on ${id}:\n${hints}`);
    }

    // First places: along the right edge of the 1400 px screen, one below
    // another, a new column when the screen is full; none over another.
    const bySize = (w, h) => widgets.map(geometry).find((g) => g.w === w && g.h === h);
    const today = bySize(280, 380), calendar = bySize(320, 320), pomodoro = bySize(240, 260);
    assert.ok(today && calendar && pomodoro, `the widgets at their listed sizes: ${JSON.stringify(widgets.map(geometry))}`);
    assert.equal(today.x + today.w, 1400 - 16, JSON.stringify(today));
    assert.equal(calendar.x + calendar.w, 1400 - 16, JSON.stringify(calendar));
    assert.ok(calendar.y >= today.y + today.h, `calendar below the today widget: ${JSON.stringify({ today, calendar })}`);
    const overlap = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    assert.ok(![[today, calendar], [today, pomodoro], [calendar, pomodoro]].some(([a, b]) => overlap(a, b)), 'no widget over another');
    assert.ok(pomodoro.x > 700 && pomodoro.y + pomodoro.h <= 900, `the pomodoro widget on the right, on screen: ${JSON.stringify(pomodoro)}`);

    // Minimising the main window leaves the widgets on the desktop.
    const [mainWindow] = windowsNamed('^CORVANE$');
    assert.ok(mainWindow, 'the main window');
    x11('xdotool', 'windowminimize', '--sync', mainWindow);
    await waitFor('the main window minimised', () => main.invoke('plugin:window|is_minimized', { label: 'main' }));
    await sleep(500);
    for (const id of widgets) assert.ok(viewable(id), `widget ${id} still viewable with the main window minimised`);
    for (const id of WIDGETS) assert.equal(await main.invoke('corvane_widget_is_visible', { id }), true);
    assert.equal((await app.quit()).code, 0);
  });

  test('a widget comes back at its size on the screen after the display scale changed', async () => {
    const home = makeHome('widget-scale');
    let app = await startApp({ desktop, home, env: { QT_SCALE_FACTOR: '2' } });
    let main = await app.page('main');
    await firstStart(main);
    await main.invoke('corvane_widget_set_visible', { id: 'todayTasks', visible: true });
    let widget = await app.page('widget-todayTasks');
    // 300 x 400 device-independent pixels, 600 x 800 physical ones at scale 2.
    await widget.invoke('plugin:window|set_size', { label: 'widget-todayTasks', width: 600, height: 800 });
    await waitFor('the saved geometry', () =>
      widget.evaluate(`(() => { const g = JSON.parse(localStorage.getItem('corvane-widget-todayTasks-geometry') || 'null'); return g && g.width === 300 && g.height === 400 })()`),
    );
    assert.equal((await app.quit()).code, 0);

    app = await startApp({ desktop, home, env: { QT_SCALE_FACTOR: '1' } });
    main = await app.page('main');
    await main.invoke('corvane_widget_set_visible', { id: 'todayTasks', visible: true });
    widget = await app.page('widget-todayTasks');
    const size = await waitFor('the restored size', async () => {
      const s = await widget.invoke('plugin:window|inner_size', { label: 'widget-todayTasks' });
      return s.width !== 280 ? s : null;
    });
    assert.deepEqual(size, { width: 300, height: 400 });
    assert.equal((await app.quit()).code, 0);
  });
});
