// The page frame end to end in the real window: welcome screen, first-run
// setup, themes, sidebar order, module switches, launch at login, the close
// question, and a widget shown from the settings that keeps its place.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { click, desktopForFile, exists, makeHome, passWelcome, sleep, startApp, text, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

const settings = (page) => page.evaluate(`JSON.parse(localStorage.getItem('corvane-settings') || 'null')`);
const bodyColour = (page) => page.evaluate('getComputedStyle(document.body).backgroundColor');

async function enterDashboard(main) {
  await passWelcome(main);
}

describe('page frame', () => {
  const home = makeHome('frame');
  let app;
  let main;
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('first start: welcome in English, then the setup in Korean with the grey theme', async () => {
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await waitSel(main, '.welcome-hint');
    assert.equal(await text(main, '.welcome-hint'), 'Click for Entry');
    // The dashboard's part is not in the document the welcome screen's first
    // paint waits for; it is read while the welcome screen waits for its click.
    const part = await waitFor('the dashboard part read', () =>
      main.evaluate(`(() => {
        const painted = performance.getEntriesByName('first-contentful-paint').length > 0;
        const links = [...document.querySelectorAll('link')].map((l) => l.getAttribute('href') ?? '').filter((h) => h.includes('/assets/Dashboard-'));
        return links.length === 2 ? { painted, links } : null;
      })()`),
    );
    assert.ok(part.painted, 'the welcome screen painted');
    assert.deepEqual(part.links.map((h) => h.slice(h.lastIndexOf('.'))).sort(), ['.css', '.js'], part.links.join(', '));
    await sleep(500);
    await main.screenshot('frame-welcome');
    await click(main, '.welcome');
    await waitSel(main, '.setup-wizard');
    await click(main, '[data-lang=ko]');
    await waitFor('Korean setup texts', async () => (await text(main, '.setup-step h2')) === '환영합니다!');
    assert.equal((await settings(main)).state.language, 'ko');
    await click(main, '.setup-next-btn');
    await waitSel(main, '[data-mode=grey]');
    await click(main, '[data-mode=grey]');
    assert.equal(await main.evaluate('document.documentElement.dataset.theme'), 'grey');
    assert.equal((await settings(main)).state.theme.mode, 'dark', 'the preview stores nothing');
    await main.screenshot('frame-setup-grey-ko');
    await click(main, '.setup-finish-btn');
    await waitSel(main, '.dashboard .sidebar');
    const s = (await settings(main)).state;
    assert.equal(s.theme.mode, 'grey');
    assert.equal(s.language, 'ko');
    assert.equal(s.isFirstTimeSetupComplete, true);
    assert.equal(await main.evaluate('document.documentElement.lang'), 'ko');
    assert.equal(await text(main, '[data-view=settings] span'), '설정');
  });

  test('the entry animations end without holding their end state, which the elements show as their own', async () => {
    await click(main, '[data-view=today]');
    await waitSel(main, '.today-view');
    const entered = `[...document.querySelectorAll('.dashboard, .dashboard-content:not(.kept-hidden)')]`;
    // A fill that held the end state would keep each animation in effect, and
    // the whole dashboard on a compositing surface of its own.
    await waitFor('no animation in effect', () => main.evaluate(`${entered}.every((el) => el.getAnimations().length === 0)`), { timeout: 5000 });
    const shown = await main.evaluate(`${entered}.map((el) => { const s = getComputedStyle(el); return [s.animationName, s.opacity, s.transform].join(' '); })`);
    assert.deepEqual(shown, ['pageIn 1 none', 'fadeIn 1 none']);
  });

  test('a theme switch recolours the window', async () => {
    await click(main, '[data-view=settings]');
    await waitSel(main, '.theme-toggle');
    const colours = {};
    for (const mode of ['light', 'grey', 'dark']) {
      await click(main, `.theme-toggle [data-value=${mode}]`);
      await waitFor(`theme ${mode}`, async () => (await main.evaluate('document.documentElement.dataset.theme')) === mode);
      await sleep(300);
      colours[mode] = await bodyColour(main);
      await main.screenshot(`frame-settings-${mode}`);
    }
    assert.equal(new Set(Object.values(colours)).size, 3, JSON.stringify(colours));
    for (const c of Object.values(colours)) assert.match(c, /^rgb\(\d+, \d+, \d+\)$/);
  });

  test('sidebar order and hidden tabs', async () => {
    const sidebar = () => main.evaluate(`Array.from(document.querySelectorAll('.sidebar .nav-item')).map((e) => e.dataset.view)`);
    const running = new Set((await main.invoke('corvane_list_modules')).filter((r) => r.state === 'active').map((r) => r.id));
    const moduleOf = { calendar: 'corvane.calendar', tasks: 'corvane.todo', notes: 'corvane.notes', diary: 'corvane.diary', pomodoro: 'corvane.pomodoro' };
    const expected = (order, hidden = []) => ['today', ...order.filter((v) => !hidden.includes(v) && running.has(moduleOf[v])), 'settings'];

    await click(main, '[data-tab=tasks] .so-btn:nth-of-type(2)');
    const moved = ['tasks', 'calendar', 'notes', 'diary', 'pomodoro'];
    assert.deepEqual((await settings(main)).state.sidebarOrder, moved);
    assert.deepEqual(await sidebar(), expected(moved));

    await click(main, '[data-tab=tasks] .so-eye');
    await waitFor('tasks gone from the sidebar', async () => !(await exists(main, '.sidebar [data-view=tasks]')));
    assert.ok(await exists(main, '[data-tab=tasks].is-hidden'));
    assert.deepEqual((await settings(main)).state.hiddenTabs, ['tasks']);

    await click(main, '.btn-reset');
    const defaults = ['calendar', 'tasks', 'notes', 'diary', 'pomodoro'];
    assert.deepEqual((await settings(main)).state.sidebarOrder, defaults);
    assert.deepEqual(await sidebar(), expected(defaults, ['tasks']), 'reset keeps the tab hidden');
    await click(main, '[data-tab=tasks] .so-eye');
    await waitSel(main, '.sidebar [data-view=tasks]');
    assert.deepEqual(await sidebar(), expected(defaults));
  });

  test('switching off a module that another needs waits for the confirmation', async () => {
    const state = async (id) => (await main.invoke('corvane_list_modules')).find((r) => r.id === id)?.state;
    await click(main, '.settings-advanced-header');
    await waitSel(main, '[data-module="corvane.todo"] .switch');
    await click(main, '[data-module="corvane.todo"] .switch');
    await waitSel(main, '.module-blocked-modal');
    assert.equal(await state('corvane.todo'), 'active');
    await click(main, '.module-blocked-modal .btn-secondary');
    assert.equal(await state('corvane.todo'), 'active');
    await click(main, '[data-module="corvane.todo"] .switch');
    await waitSel(main, '.module-blocked-modal');
    await main.screenshot('frame-module-dialog');
    await click(main, '.module-blocked-modal .btn-primary');
    await waitFor('todo disabled', async () => (await state('corvane.todo')) === 'disabled');
    assert.equal(await state('corvane.calendar'), 'disabled');
    await waitFor('calendar tab gone', async () => !(await exists(main, '.sidebar [data-view=calendar]')));
    for (const id of ['corvane.todo', 'corvane.calendar']) {
      await click(main, `[data-module="${id}"] .switch`);
      await waitFor(`${id} active`, async () => (await state(id)) === 'active');
    }
  });

  test('launch at login writes and removes its entry', async () => {
    const dir = path.join(home.config, 'autostart');
    const entries = () => (existsSync(dir) ? readdirSync(dir) : []);
    assert.deepEqual(entries(), []);
    const autostartSwitch = `Array.from(document.querySelectorAll('.setting-row')).find((r) => r.textContent.includes('🚀'))?.querySelector('.switch')`;
    await main.evaluate(`${autostartSwitch}.click()`);
    await waitFor('autostart entry', () => entries().length === 1);
    await waitFor('switch on', () => main.evaluate(`${autostartSwitch}.classList.contains('on')`));
    await main.evaluate(`${autostartSwitch}.click()`);
    await waitFor('autostart entry removed', () => entries().length === 0);
  });

  test('closing the main window asks, then hides it to the tray', async () => {
    const visible = () => main.invoke('plugin:window|is_visible', { label: 'main' });
    await main.call('plugin:window|close', { label: 'main' });
    await waitSel(main, '.close-ask-modal');
    await main.screenshot('frame-close-question');
    await main.evaluate(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await waitFor('question closed', async () => !(await exists(main, '.close-ask-modal')));
    assert.equal(await visible(), true);
    await main.call('plugin:window|close', { label: 'main' });
    await waitSel(main, '.close-ask-modal');
    await click(main, '.close-ask-remember input');
    await click(main, '.close-ask-actions .btn-secondary');
    await waitFor('main hidden', async () => (await visible()) === false);
    assert.equal((await settings(main)).state.window.confirmClose, false);
    await main.invoke('plugin:window|show', { label: 'main' });
    await main.call('plugin:window|close', { label: 'main' });
    await waitFor('hidden at once', async () => (await visible()) === false);
    assert.equal(await exists(main, '.close-ask-modal'), false);
    await main.invoke('plugin:window|show', { label: 'main' });
  });

  test('a widget shown from the settings keeps its pin and place across a restart', async () => {
    await click(main, '[data-widget=todayTasks] .switch');
    await waitFor('widget visible', () => main.invoke('corvane_widget_is_visible', { id: 'todayTasks' }));
    const widget = await app.page('widget-todayTasks');
    await waitSel(widget, '.widget-glass');
    await widget.invoke('plugin:window|set_position', { label: 'widget-todayTasks', x: 140, y: 160 });
    await waitFor('geometry saved', () =>
      widget.evaluate(`(JSON.parse(localStorage.getItem('corvane-widget-todayTasks-geometry') || '{}').x === 140)`),
    );
    await click(widget, '.widget-header-buttons > .widget-pin');
    await waitFor('pinned', () => widget.evaluate(`localStorage.getItem('corvane-widget-pin-todayTasks') === '1'`));
    await widget.screenshot('frame-widget-today');
    assert.equal((await settings(main)).state.widgets.todayTasks.visible, true);

    await app.quit();
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await enterDashboard(main);
    await waitSel(main, '.dashboard .sidebar');
    assert.equal(await exists(main, '.setup-wizard'), false, 'no setup after a restart');
    assert.equal(await text(main, '[data-view=settings] span'), '설정', 'the language is kept');
    await waitFor('widget re-shown', () => main.invoke('corvane_widget_is_visible', { id: 'todayTasks' }));
    const again = await app.page('widget-todayTasks');
    await waitFor('widget at its place', async () => {
      const p = await again.invoke('plugin:window|outer_position', { label: 'widget-todayTasks' });
      return p.x === 140 && p.y === 160;
    });
    assert.ok(await exists(again, '.widget-glass.locked'));
    await again.screenshot('frame-widget-restored');
  });
});
