// Widget windows and the main window keep their state as the user left it:
// a click on an unfocused widget's row ticks the task for good even when the
// list read at the focus gain answers after the tick; widgets and the main
// window come back where they were after being hidden; a widget that closes
// turns its switch in the settings off.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, exists, firstStart, programOnDesktop, sleep, waitFor, waitSel, xdotoolOn } from '../lib/harness.mjs';

let desktop;
let app;
let main;
programOnDesktop((run) => ({ desktop, app, main } = run));

const xdotool = (...args) => xdotoolOn(desktop)(...args);
const position = (page, label) => page.invoke('plugin:window|outer_position', { label });
const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

// Holds back, in this page, every answer that is a list (a task list above
// all) by the given time, as a busy module would.
const slowLists = (page, ms) =>
  page.evaluate(`(() => {
    const transport = qt.webChannelTransport;
    const deliver = transport.onmessage;
    transport.onmessage = function (message) {
      let data = null;
      try { data = JSON.parse(message.data); } catch (e) {}
      // The channel's answer to a call (type 10) carries the answer's text: '=' and the value's JSON.
      const list = data && data.type === 10 && typeof data.data === 'string' && data.data.startsWith('=[');
      if (list) setTimeout(() => deliver.call(transport, message), ${ms});
      else deliver.call(transport, message);
    };
    return true;
  })()`);

describe('widget and window state', () => {
  test('entering the dashboard', async () => {
    await firstStart(main);
    await waitSel(main, '.dashboard .sidebar');
  });

  test('a click on an unfocused widget ticks the task for good', async () => {
    await main.invoke('corvane_call', {
      method: 'corvane.todo.create',
      params: { id: 'w-1', title: 'Buy milk', completed: false, priority: 'medium', date: today() },
    });
    await main.invoke('corvane_widget_set_visible', { id: 'todayTasks', visible: true });
    const widget = await app.page('widget-todayTasks');
    await waitFor('the task in the widget', async () => {
      await widget.evaluate(`window.dispatchEvent(new StorageEvent('storage', { key: 'corvane-task-sync', newValue: String(Date.now()) }))`);
      return exists(widget, '.widget-task-row');
    });
    await main.invoke('plugin:window|set_focus', { label: 'main' });
    await waitFor('the widget unfocused', async () => !(await widget.invoke('plugin:window|is_focused', { label: 'widget-todayTasks' })));
    await slowLists(widget, 800);
    const at = await position(widget, 'widget-todayTasks');
    const row = await widget.evaluate(`(() => { const r = document.querySelector('.widget-task-row').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 } })()`);
    // The window's own frame band lies around the page.
    xdotool('mousemove', String(Math.round(at.x + 5 + row.x)), String(Math.round(at.y + 5 + row.y)), 'click', '1');
    await waitFor('the widget focused by the click', () => widget.invoke('plugin:window|is_focused', { label: 'widget-todayTasks' }));
    await sleep(1600); // the held list answer has arrived by now
    assert.equal(await exists(widget, '.widget-task-row.done'), true, 'the row stays ticked');
    const stored = (await main.invoke('corvane_call', { method: 'corvane.todo.list', params: {} })).find((t) => t.id === 'w-1');
    assert.equal(stored.completed, true);
  });

  test('a widget moved by the window manager comes back where it was', async () => {
    const id = xdotool('search', '--onlyvisible', '--name', '^CORVANE Widget$');
    assert.ok(id && !id.includes('\n'), `one visible widget window: ${id}`);
    xdotool('windowmove', '--sync', id, '333', '222');
    await waitFor('moved', async () => (await position(main, 'widget-todayTasks')).x === 333);
    const before = await position(main, 'widget-todayTasks');
    await main.invoke('corvane_widget_set_visible', { id: 'todayTasks', visible: false });
    await main.invoke('corvane_widget_set_visible', { id: 'todayTasks', visible: true });
    await sleep(500);
    assert.deepEqual(await position(main, 'widget-todayTasks'), before);
  });

  test('the main window comes back where it was after hiding', async () => {
    const before = await position(main, 'main');
    await main.invoke('plugin:window|hide', { label: 'main' });
    await main.invoke('plugin:window|show', { label: 'main' });
    // Until the window manager has framed the window again, its place reads
    // as the frame's inner corner.
    let now;
    await waitFor('the main window framed', async () => {
      now = await position(main, 'main');
      return now.x === before.x && now.y === before.y;
    }, { timeout: 5000 }).catch(() => {});
    assert.deepEqual(now, before);
  });

  test('a widget closed on its own turns its switch off', async () => {
    await main.invoke('corvane_widget_set_visible', { id: 'todayTasks', visible: false });
    await click(main, '.sidebar [data-view=settings]');
    await waitSel(main, '[data-widget=todayTasks] .switch');
    await click(main, '[data-widget=todayTasks] .switch');
    await waitFor('shown', () => main.invoke('corvane_widget_is_visible', { id: 'todayTasks' }));
    await waitSel(main, '[data-widget=todayTasks] .switch.on');
    const id = await waitFor('the widget mapped', () => xdotool('search', '--onlyvisible', '--name', '^CORVANE Widget$'));
    xdotool('windowactivate', '--sync', id);
    // The window manager closes the window it has focused: a key pressed
    // before the focus has moved would close the main window instead.
    await waitFor('the widget focused', async () =>
      xdotool('getactivewindow') === id && main.invoke('plugin:window|is_focused', { label: 'widget-todayTasks' }));
    xdotool('key', '--clearmodifiers', 'alt+F4');
    await waitFor('hidden', async () => !(await main.invoke('corvane_widget_is_visible', { id: 'todayTasks' })));
    await waitSel(main, '[data-widget=todayTasks] .switch.off');
    const settings = await main.evaluate(`JSON.parse(localStorage.getItem('corvane-settings')).state.widgets.todayTasks.visible`);
    assert.equal(settings, false);
  });
});
