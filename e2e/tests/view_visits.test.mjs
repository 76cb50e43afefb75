// The calendar and the tasks view stay built while another view is shown.
// Hidden, they must be out of everyone's reach: the accessibility tree, the
// Tab key and the real pointer (xdotool, through the window manager) all meet
// only the view shown. And each visit still opens the way a new view does:
// on today's month and day, with nothing typed or scrolled, showing what
// changed in the tasks while the view was away.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, firstStart, localDayKey, programOnDesktop, q, sleep, waitFor, waitSel, xdotoolOn } from '../lib/harness.mjs';

let desktop;
let main;
programOnDesktop((run) => ({ desktop, main } = run));

const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const todayKey = localDayKey(now);
const xdotool = (...args) => xdotoolOn(desktop)(...args);
const SHOWN = '.dashboard-content:not(.kept-hidden)';
const COUNT = 40;

async function visit(view) {
  await click(main, `.sidebar [data-view=${view}]`);
  await waitFor(`the ${view} view shown`, () => main.evaluate(`document.querySelector('.sidebar [data-view=${view}]').classList.contains('active')`));
  await sleep(200);
}

// A click of the X pointer on the middle of an element of the page.
async function xClick(sel) {
  const at = await main.evaluate(`(() => {
    const r = document.querySelector(${q(sel)}).getBoundingClientRect();
    const zoom = parseFloat(getComputedStyle(document.querySelector('.app')).zoom) || 1;
    return { x: (r.x + r.width / 2) * zoom, y: (r.y + r.height / 2) * zoom };
  })()`);
  const origin = await main.invoke('plugin:window|inner_position', { label: 'main' });
  xdotool('mousemove', Math.round(origin.x + at.x), Math.round(origin.y + at.y));
  await sleep(100);
  xdotool('click', 1);
  await sleep(300);
}

describe('the calendar and the tasks view between visits', () => {
  before(async () => {
    for (let i = 0; i < COUNT; i++) {
      await main.invoke('corvane_call', {
        method: 'corvane.todo.create',
        params: { id: `visit-${i}`, title: `Errand ${pad(i)}`, completed: false, priority: 'medium', date: todayKey },
      });
    }
    await firstStart(main);
    await waitSel(main, '.sidebar [data-view=tasks]');
    // Both built, hidden, once the start is through.
    await waitFor('the two views kept', () => main.evaluate(`document.querySelectorAll('.kept-hidden .calendar-grid, .kept-hidden .task-list').length === 2`));
  });

  test('hidden, they are out of the accessibility tree, of Tab and of the pointer, and show what changed meanwhile', async () => {
    const { nodes } = await main.client.Accessibility.getFullAXTree();
    const names = new Set(nodes.filter((n) => !n.ignored).map((n) => n.name?.value));
    const inHidden = (name) =>
      main.evaluate(`[...document.querySelectorAll('.kept-hidden [aria-label], .kept-hidden .task-title')].some((e) => (e.getAttribute('aria-label') ?? e.textContent) === ${q(name)})`);
    for (const name of ['prev month', 'previous day', `Errand ${COUNT - 1}`]) {
      assert.equal(await inHidden(name), true, `"${name}" is in a hidden view`);
      assert.equal(names.has(name), false, `"${name}" of a hidden view is in the accessibility tree`);
    }

    await main.evaluate(`document.querySelector('.sidebar [data-view=today]').focus(), true`);
    const reached = [];
    for (let i = 0; i < 30; i++) {
      const tab = { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9, nativeVirtualKeyCode: 9 };
      await main.client.Input.dispatchKeyEvent({ type: 'keyDown', ...tab });
      await main.client.Input.dispatchKeyEvent({ type: 'keyUp', ...tab });
      reached.push(await main.evaluate(`!!document.activeElement.closest('.kept-hidden')`));
    }
    assert.deepEqual(reached.filter(Boolean), [], 'Tab reached into a hidden view');

    // The today view's first task, ticked with the X pointer over the hidden views.
    const ticked = await main.evaluate(`document.querySelector(${q(`${SHOWN} .today-task-title`)}).textContent`);
    await xClick(`${SHOWN} .today-task .check`);
    await waitFor('the task ticked in the today view', async () => (await main.invoke('corvane_call', { method: 'corvane.todo.list', params: {} })).find((t) => t.title === ticked)?.completed === true);

    await visit('tasks');
    const row = await main.evaluate(`(() => {
      const r = [...document.querySelectorAll(${q(`${SHOWN} .task-items .task-item`)})].find((x) => x.querySelector('.task-title').textContent === ${q(ticked)});
      return r?.querySelector('.task-checkbox').classList.contains('on');
    })()`);
    assert.equal(row, true, 'the tasks view shows the task ticked meanwhile');
    await visit('calendar');
    const event = await main.evaluate(`(() => {
      const r = [...document.querySelectorAll(${q(`${SHOWN} .day-event`)})].find((x) => x.querySelector('.day-event-title').textContent === ${q(ticked)});
      return r?.querySelector('.day-event-check').classList.contains('on');
    })()`);
    assert.equal(event, true, 'the day panel shows the task ticked meanwhile');
    await visit('today');
  });

  test('a visit after the user moved about in a view opens the way a new view does', async () => {
    const monthTitle = () => main.evaluate(`document.querySelector(${q(`${SHOWN} .cal-heading`)}).textContent`);
    await visit('calendar');
    const thisMonth = await monthTitle();
    await click(main, `${SHOWN} .cal-nav [aria-label="next month"]`);
    await click(main, `${SHOWN} .calendar-cell.day:not(.today)`);
    assert.notEqual(await monthTitle(), thisMonth);
    await visit('today');
    await visit('calendar');
    assert.equal(await monthTitle(), thisMonth);
    assert.equal(await main.evaluate(`document.querySelectorAll(${q(`${SHOWN} .calendar-cell.selected`)}).length`), 1);
    assert.equal(await main.evaluate(`!!document.querySelector(${q(`${SHOWN} .calendar-cell.today.selected`)})`), true);

    await visit('tasks');
    await main.evaluate(`document.querySelector(${q(`${SHOWN} .task-input`)}).focus(), true`);
    await main.client.Input.insertText({ text: 'half typed' });
    const scrolled = await main.evaluate(`(() => { const v = document.querySelector(${q(`${SHOWN} .task-list .view`)}); v.scrollTop = 400; return v.scrollTop })()`);
    assert.ok(scrolled > 0, 'the day scrolls');
    await visit('today');
    await visit('tasks');
    assert.deepEqual(
      await main.evaluate(`[document.querySelector(${q(`${SHOWN} .task-input`)}).value, document.querySelector(${q(`${SHOWN} .task-list .view`)}).scrollTop]`),
      ['', 0],
    );
  });
});
