// A long day on the today view: the schedule draws the rows near the view
// first and the rest as the view is scrolled towards them, every row in its
// place once scrolled to, with the scroll bar reading the whole day from the
// start.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { firstStart, localDayKey, programOnDesktop, sleep, waitSel } from '../lib/harness.mjs';

let main;
programOnDesktop((run) => ({ main } = run));

const COUNT = 150;
const pad = (n) => String(n).padStart(2, '0');
// Five minutes apart from 06:00, so the rows' order is the titles' order.
const slots = Array.from({ length: COUNT }, (_, i) => {
  const at = 6 * 60 + i * 5;
  return { title: `Slot ${String(i + 1).padStart(3, '0')}`, startTime: `${pad(Math.floor(at / 60))}:${pad(at % 60)}` };
});

const schedule = () =>
  main.evaluate(`(() => {
    const v = document.querySelector('.today-view .view');
    const rows = [...document.querySelectorAll('.today-events .today-event')];
    return {
      titles: rows.map((r) => r.querySelector('.today-event-title').textContent),
      times: rows.map((r) => r.querySelector('.today-event-time').textContent),
      height: v.scrollHeight,
      view: v.clientHeight,
      rowHeight: rows[0]?.getBoundingClientRect().height ?? 0,
    };
  })()`);

describe('a long schedule on the today view', () => {
  before(async () => {
    const date = localDayKey();
    for (const [i, s] of slots.entries()) {
      await main.invoke('corvane_call', {
        method: 'corvane.todo.create',
        params: { id: `slot-${i}`, title: s.title, type: 'schedule', startTime: s.startTime, completed: false, priority: 'medium', date },
      });
    }
    await firstStart(main);
    await waitSel(main, '.today-events .today-event');
  });

  test('draws the rows near the view first and every row, in order, once scrolled to', async () => {
    const first = await schedule();
    assert.ok(first.titles.length < COUNT, `only the rows near the view are drawn at first (${first.titles.length})`);
    assert.ok(first.titles.length * first.rowHeight > first.view, 'the first rows fill the view');
    assert.deepEqual(first.titles, slots.slice(0, first.titles.length).map((s) => s.title));

    let now = first;
    for (let i = 0; i < 30 && now.titles.length < COUNT; i++) {
      await main.evaluate("(() => { const v = document.querySelector('.today-view .view'); v.scrollTop = v.scrollHeight; return true })()");
      await sleep(150);
      now = await schedule();
    }
    assert.deepEqual(now.titles, slots.map((s) => s.title));
    assert.deepEqual(now.times, slots.map((s) => s.startTime));
    // The room kept for the rows not yet drawn is about what they take.
    assert.ok(Math.abs(now.height - first.height) < now.height * 0.1, `the scroll bar read the whole day (${first.height} px at first, ${now.height} px drawn)`);
  });
});
