// Reordering by dragging with the real pointer under the window manager: the
// X pointer (xdotool) presses on an entry, moves onto another and lets go, as
// a hand would, in small steps and in the 15 and 30 px steps of a brisk hand;
// the page's own drag and drop moves the entry, and the order read back from
// where it is kept has changed. The sidebar's order is dragged in the
// settings view, the day's tasks in the tasks view.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, firstStart, localDayKey, programOnDesktop, q, sleep, waitFor, waitSel, xdotoolOn } from '../lib/harness.mjs';

let desktop;
let main;
programOnDesktop((run) => ({ desktop, main } = run));

const now = new Date();
const todayKey = localDayKey(now);
const xdotool = (...args) => xdotoolOn(desktop)(...args);

// The middles of two elements, in the page's pixels, once the first is
// scrolled into view.
const middles = (from, to) =>
  main.evaluate(`(() => {
    const els = [${q(from)}, ${q(to)}].map((sel) => document.querySelector(sel));
    if (!els[0] || !els[1]) throw new Error('no ${from.replace(/'/g, '')} or ${to.replace(/'/g, '')}');
    els[0].scrollIntoView({ block: 'center' });
    return els.map((el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
  })()`);

// Presses the real pointer at `from`, moves it to `to` in twelve steps, or in
// steps of `step` window pixels, and releases it there; answers the mouse and
// drag events the page saw.
async function pointerDrag(from, to, step) {
  await main.evaluate(`(() => {
    if (window.__seen) return (window.__seen = [], true);
    window.__seen = [];
    for (const type of ['mousedown', 'mousemove', 'mouseup', 'dragstart', 'drop', 'dragend']) {
      document.addEventListener(type, (e) => e.type === 'mousemove' && !e.buttons ? null : window.__seen.push(e.type), { capture: true });
    }
    return true;
  })()`);
  const origin = await main.invoke('plugin:window|inner_position', { label: 'main' });
  const screen = (p) => [Math.round(origin.x + p.x), Math.round(origin.y + p.y)];
  xdotool('mousemove', ...screen(from));
  await sleep(150);
  xdotool('mousedown', 1);
  await sleep(100);
  const steps = step ? Math.max(1, Math.round(Math.hypot(to.x - from.x, to.y - from.y) / step)) : 12;
  for (let i = 1; i <= steps; i++) {
    xdotool('mousemove', ...screen({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps }));
    await sleep(40);
  }
  await sleep(150);
  xdotool('mouseup', 1);
  await sleep(400);
  const seen = await main.evaluate('window.__seen');
  // Successive moves as one, so the record reads like the gesture.
  return seen.filter((type, i) => type !== 'mousemove' || seen[i - 1] !== 'mousemove');
}

// What a drag that reached the page's drag and drop looks like (the end of
// the drag goes to the dragged element, which a reordered list may have
// replaced by then).
const DRAGGED = ['mousedown', 'mousemove', 'dragstart', 'drop'];

// The pointer's steps each drag is tried with: twelve steps over the way (a
// few pixels each), then a brisk hand's.
const STEPS = [undefined, 15, 30];
const stepText = (step) => (step ? `${step} px steps` : 'twelve steps');
// The first of a list dragged onto the third goes after it.
const firstAfterThird = ([a, b, c, ...rest]) => [b, c, a, ...rest];

describe('dragging with the real pointer', () => {
  before(async () => {
    for (const [i, title] of ['Alpha errand', 'Bravo errand', 'Charlie errand'].entries()) {
      await main.invoke('corvane_call', {
        method: 'corvane.todo.create',
        params: { id: `drag-${i}`, title, completed: false, priority: 'medium', date: todayKey },
      });
    }
    await firstStart(main);
    await waitSel(main, '.sidebar [data-view=settings]');
  });

  test('settings: the first sidebar entry dragged onto the third goes after it, in the stored order and the sidebar, also at the smallest window and the large font', async () => {
    const order = () => main.evaluate(`Array.from(document.querySelectorAll('.sidebar-order-item'), (i) => i.dataset.tab)`);
    // Three drags of the first onto the third bring the order round again.
    const cases = [
      { font: 'medium', size: [1000, 700], before: ['calendar', 'tasks', 'notes', 'diary', 'pomodoro'] },
      { font: 'large', size: [760, 560], before: ['calendar', 'tasks', 'notes', 'diary', 'pomodoro'] },
    ];
    for (const c of cases) {
      await click(main, '.sidebar [data-view=settings]');
      await waitSel(main, `.settings-section .button-group button[data-value=${c.font}]`);
      await click(main, `.settings-section .button-group button[data-value=${c.font}]`);
      await main.invoke('plugin:window|set_size', { label: 'main', width: c.size[0], height: c.size[1] });
      await waitFor(`the window at ${c.size.join(' x ')}`, async () => (await main.evaluate('window.innerWidth')) === c.size[0]);
      await sleep(500);
      assert.deepEqual(await order(), c.before, `${c.font} font, ${c.size.join(' x ')}`);
      for (const step of STEPS) {
        const where = `${c.font} font, ${c.size.join(' x ')}, ${stepText(step)}`;
        const after = firstAfterThird(await order());
        // The large font zooms the interface; the pointer goes by the window's pixels.
        const zoom = await main.evaluate(`parseFloat(getComputedStyle(document.querySelector('.app')).zoom) || 1`);
        const [from, to] = (await middles('.sidebar-order-item:nth-child(1) .so-label', '.sidebar-order-item:nth-child(3) .so-label')).map((p) => ({ x: p.x * zoom, y: p.y * zoom }));
        await sleep(300);
        assert.deepEqual((await pointerDrag(from, to, step)).slice(0, 4), DRAGGED, `the page saw the drag (${where})`);
        assert.deepEqual(await order(), after, where);
        const stored = await main.evaluate(`JSON.parse(localStorage.getItem('corvane-settings')).state.sidebarOrder`);
        assert.deepEqual(stored, after, `the stored order (${where})`);
        const nav = await main.evaluate(`Array.from(document.querySelectorAll('.sidebar [data-view]'), (b) => b.dataset.view).filter((v) => ${q(after)}.includes(v))`);
        assert.deepEqual(nav, after, `the sidebar follows (${where})`);
      }
    }
    await click(main, '.settings-section .button-group button[data-value=medium]');
    await main.invoke('plugin:window|set_size', { label: 'main', width: 1000, height: 700 });
    await sleep(500);
  });

  test("tasks: the day's first task dragged onto the third goes after it, in the todo module's order", async () => {
    await click(main, '.sidebar [data-view=tasks]');
    await waitFor('the three tasks', () => main.evaluate(`document.querySelectorAll('.task-item .task-title').length === 3`));
    await sleep(500);
    const titles = () => main.evaluate(`Array.from(document.querySelectorAll('.task-item .task-title'), (t) => t.textContent.trim())`);
    const idOf = { 'Alpha errand': 'drag-0', 'Bravo errand': 'drag-1', 'Charlie errand': 'drag-2' };
    assert.deepEqual(await titles(), ['Alpha errand', 'Bravo errand', 'Charlie errand']);
    for (const step of STEPS) {
      const after = firstAfterThird(await titles());
      const [from, to] = await middles('.task-item:nth-child(1) .task-title', '.task-item:nth-child(3) .task-title');
      await sleep(300);
      assert.deepEqual((await pointerDrag(from, to, step)).slice(0, 4), DRAGGED, `the page saw the drag (${stepText(step)})`);
      assert.deepEqual(await titles(), after, stepText(step));
      const stored = await waitFor('the stored order', async () => {
        const list = await main.invoke('corvane_call', { method: 'corvane.todo.list', params: {} });
        const ids = list.filter((t) => t.id.startsWith('drag-')).map((t) => t.id);
        return ids[0] === idOf[after[0]] ? ids : null;
      }, { timeout: 5000 });
      assert.deepEqual(stored, after.map((title) => idOf[title]), `the stored order (${stepText(step)})`);
    }
  });
});
