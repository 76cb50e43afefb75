// A long day on the today view: the schedule draws the rows near the view
// first and the rest as the view is scrolled towards them, every row in its
// place once scrolled to, with the scroll bar reading the whole day from the
// start. The cards beside it keep their arrangement while the rows come:
// the row marked next is the widest a row can be at its narrowest, and the
// cards stack where the pane cannot hold it beside the tasks card.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, firstStart, localDayKey, passWelcome, pickSetting, programOnDesktop, resizeMain, sleep, waitSel } from '../lib/harness.mjs';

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

describe('the cards beside a long schedule', () => {
  // Every entry but the last at midnight, so the one marked next (the first
  // not yet begun) is the last of the day, far below the rows drawn at first.
  before(async () => {
    const date = localDayKey();
    for (let i = 0; i < 200; i++) {
      await main.invoke('corvane_call', {
        method: 'corvane.todo.create',
        params: { id: `early-${i}`, title: `Early ${i}`, type: 'schedule', startTime: '00:00', completed: false, priority: 'medium', date },
      });
    }
    await main.invoke('corvane_call', {
      method: 'corvane.todo.create',
      params: { id: 'late', title: 'Late', type: 'schedule', startTime: '23:59', completed: false, priority: 'medium', date },
    });
    await main.evaluate('location.reload(), true');
    await sleep(300);
    await passWelcome(main);
    await waitSel(main, '.sidebar [data-view=settings]');
    await pickSetting(main, 'large');
  });

  // Whether the tasks card lies under the schedule's column, and how wide the schedule is.
  const arrangement = () =>
    main.evaluate(`(() => {
      const [a, b] = document.querySelectorAll('.today-view .today-col');
      return { stacked: b.getBoundingClientRect().top > a.getBoundingClientRect().top, width: Math.round(a.getBoundingClientRect().width) };
    })()`);

  for (const language of ['ko', 'en']) {
    test(`keep their arrangement while the rows come, ${language} at the large font in the smallest window`, async () => {
      await pickSetting(main, language);
      await resizeMain(main, 760, 560, { exactly: true });
      await click(main, '.sidebar [data-view=today]');
      await waitSel(main, '.today-events .today-event');
      await sleep(300);
      const first = await arrangement();
      assert.ok(!(await main.evaluate("!!document.querySelector('.today-events .today-next')")), 'the row marked next is not drawn at first');
      for (let i = 0; i < 40 && (await main.evaluate("!!document.querySelector('.today-events-rest')")); i++) {
        await main.evaluate("(() => { const v = document.querySelector('.today-view .view'); v.scrollTop = v.scrollHeight; return true })()");
        await sleep(150);
      }
      assert.ok(await main.evaluate("!!document.querySelector('.today-events .today-next')"), 'every row drawn');
      assert.deepEqual(await arrangement(), first);
    });
  }
});
