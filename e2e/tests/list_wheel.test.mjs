// The mouse wheel over the two long lists that build only the rows near their
// view, the notes list and a long day's task list: with the real pointer held
// still over a row, every notch (xdotool's button 5, under the window
// manager) scrolls the list on, one at a time and in a quick run. The rows
// built change under the pointer as the list scrolls, and the engine scrolls
// a run of notches by the element the pointer was over when it began.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, firstStart, localDayKey, programOnDesktop, q, sleep, waitFor, waitSel, xdotoolOn } from '../lib/harness.mjs';

let desktop;
let main;
programOnDesktop((run) => ({ desktop, main } = run));

const xdotool = (...args) => xdotoolOn(desktop)(...args);
// Notches turned one at a time over each list (NOTCHES=n for another number).
const NOTCHES = Number(process.env.NOTCHES ?? 100);

const NOTES = 2002;
const TASKS = 1247;

async function seed() {
  const today = localDayKey();
  const tasks = Array.from({ length: TASKS }, (_, i) => ({ id: `wheel-${i}`, title: `Errand ${i}`, completed: false, priority: 'medium', date: today }));
  const r = await main.invoke('corvane_call', { method: 'corvane.todo.import_from_localstorage', params: { json: { state: { tasks } } } });
  assert.equal(r.tasks_imported, TASKS);
  const notes = Array.from({ length: NOTES }, (_, i) => ({
    id: `wheel-note-${i}`,
    title: `Note ${i}`,
    content: `<p>Line of note ${i}</p>`,
    folderId: null,
    createdAt: '2025-01-01T00:00:00.000Z',
    updatedAt: `2025-01-01T00:00:${String(10 + (i % 50)).padStart(2, '0')}.000Z`,
  }));
  const n = await main.invoke('corvane_call', { method: 'corvane.notes.import_from_localstorage', params: { json: { state: { notes } } } });
  assert.equal(n.notes_imported, NOTES);
}

// Puts the real pointer over the middle of a row whole in the lower part of
// the view, then turns the wheel one notch at a time, reading the list's
// scroll position after each, and then in a quick run; answers the notches
// that moved nothing, the distance a single notch moved and what the run did.
async function notchesOver(scroller, row) {
  const at = await main.evaluate(`(() => {
    const list = document.querySelector(${q(scroller)});
    const box = list.getBoundingClientRect();
    const rows = Array.from(list.querySelectorAll(${q(row)}));
    const r = rows.map((el) => el.getBoundingClientRect()).find((b) => b.top >= box.top + box.height / 3 && b.bottom <= box.bottom);
    if (!r) throw new Error('no row in the view');
    const zoom = parseFloat(getComputedStyle(document.querySelector('.app')).zoom) || 1;
    return { x: (r.x + r.width / 2) * zoom, y: (r.y + r.height / 2) * zoom };
  })()`);
  const origin = await main.invoke('plugin:window|inner_position', { label: 'main' });
  xdotool('mousemove', Math.round(origin.x + at.x), Math.round(origin.y + at.y));
  await sleep(300);
  const top = () => main.evaluate(`document.querySelector(${q(scroller)}).scrollTop`);
  const stuck = [];
  const moves = [];
  let before = await top();
  for (let i = 0; i < NOTCHES; i++) {
    xdotool('click', 5);
    await waitFor(`notch ${i}`, async () => (await top()) !== before, { timeout: 1500, interval: 30 }).catch(() => {});
    // Let a smooth scroll come to rest before the next notch.
    await sleep(120);
    const after = await top();
    if (after === before) stuck.push(`${i} at ${before}px`);
    else moves.push(after - before);
    before = after;
  }
  const notch = moves.sort((a, b) => a - b)[moves.length >> 1];
  xdotool('click', '--repeat', RUN, '--delay', 80, 5);
  let run = 0;
  await waitFor('the quick run', async () => (run = (await top()) - before) >= RUN * notch, { timeout: 3000, interval: 100 }).catch(() => {});
  return { stuck, end: before, notch, run };
}

// Notches in the quick run, 80 ms apart: the engine takes them as one run.
const RUN = 40;

async function wheelOver(scroller, row) {
  const { stuck, end, notch, run } = await notchesOver(scroller, row);
  assert.deepEqual(stuck, [], `notches that did not scroll (the list at ${end}px after ${NOTCHES})`);
  assert.ok(notch > 0, `a notch scrolls (${notch}px)`);
  assert.ok(Math.abs(run - RUN * notch) < notch, `${RUN} quick notches scrolled ${run}px, ${RUN} x ${notch}px expected`);
}

describe('the wheel over a long list with the pointer held still', () => {
  before(async () => {
    await seed();
    await firstStart(main);
    await waitSel(main, '.sidebar [data-view=notes]');
  });

  test('the notes list, 2,002 notes', async () => {
    await click(main, '.sidebar [data-view=notes]');
    await waitFor('the notes', () => main.evaluate(`document.querySelectorAll('.notes-list .note-item').length > 10`));
    await sleep(800);
    await wheelOver('.notes-list', '.notes-row');
  });

  test("the tasks view, a day's 1,247 tasks", async () => {
    await click(main, '.sidebar [data-view=tasks]');
    await waitFor('the tasks', () => main.evaluate(`document.querySelectorAll('.task-item').length > 10`));
    await sleep(800);
    await wheelOver('.task-list .view', '.task-item');
  });
});
