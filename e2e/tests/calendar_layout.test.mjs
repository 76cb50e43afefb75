// The month calendar and the calendar widget read at the main window's
// default and smallest sizes, with a crowded month: a day shows its first
// entries by the "Per day" setting and counts the rest in "+N more", both
// whole without scrolling its cell (the month scrolls where its rows need
// more room than the window has), all of a day's entries scroll in its cell,
// chips keep their type sizes and show titles of several characters; the
// widget keeps its width and its cells when the weeks change, and its "Today"
// pill reads whole in another month.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, exists, firstStart, passWelcome, pickSetting, programOnDesktop, resizeMain, sleep, startApp, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
let app;
let main;
programOnDesktop((run) => ({ desktop, app, main } = run));


const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const monthKey = `${now.getFullYear()}-${pad(now.getMonth() + 1)}`;
const titles = ['Dentist appointment', 'Quarterly report draft', 'Call the landlord', 'Pick up the dry cleaning'];

// What a reader sees of the month grid.
const gridReport = () =>
  main.evaluate(`(() => {
    const cells = Array.from(document.querySelectorAll('.calendar-cell'));
    const chips = Array.from(document.querySelectorAll('.calendar-cell .chip-text')).filter((x) => x.getClientRects().length > 0);
    const narrowest = Math.min(...chips.map((x) => x.getBoundingClientRect().width));
    const mores = Array.from(document.querySelectorAll('.task-more'));
    const clippedMore = mores.filter((m) => {
      const r = m.getBoundingClientRect();
      const cell = m.closest('.calendar-cell').getBoundingClientRect();
      return m.scrollWidth > m.clientWidth + 1 || r.right > cell.right + 0.5;
    }).length;
    const probe = document.createElement('span');
    probe.className = 'task-chip';
    probe.style.position = 'absolute';
    probe.textContent = 'Dentis';
    document.body.appendChild(probe);
    const sixChars = probe.getBoundingClientRect().width;
    probe.remove();
    // A long title may end in an ellipsis, but only at the edge of its row.
    const panelClipped = Array.from(document.querySelectorAll('.day-panel-events .day-event-title')).filter((x) => {
      const row = x.closest('.day-event-row').getBoundingClientRect();
      return x.scrollWidth > x.clientWidth + 1 && x.getBoundingClientRect().right < row.right - 12;
    }).length;
    return { panelClipped, cells: cells.length, chips: chips.length, narrowest, sixChars, mores: mores.length, clippedMore, moreText: mores[0]?.textContent ?? '' };
  })()`);

// One day's cell: its chips and count, whether it scrolls, what of it is cut
// at its own edge or the month's while it is not scrolled (its row brought
// into the month's view), what its end shows once scrolled there, and the
// type sizes of its parts.
const dayReport = (key) =>
  main.evaluate(`(() => {
    const content = document.querySelector('.cell-content[aria-label="${key}"]');
    const more = content.querySelector('.task-more');
    content.closest('.calendar-cell').scrollIntoView({ block: 'nearest' });
    const grid = document.querySelector('.calendar-grid').getBoundingClientRect();
    const inner = content.getBoundingClientRect();
    const cut = Array.from(content.children).filter((k) => {
      const r = k.getBoundingClientRect();
      return r.top < inner.top - 0.5 || r.bottom > inner.bottom + 0.5 || r.top < grid.top - 0.5 || r.bottom > grid.bottom + 0.5;
    }).length;
    content.scrollTop = content.scrollHeight;
    const box = content.getBoundingClientRect();
    const last = content.lastElementChild?.getBoundingClientRect();
    const chip = content.querySelector('.task-chip');
    const size = (el) => (el ? parseFloat(getComputedStyle(el).fontSize) : null);
    const report = {
      chips: content.querySelectorAll('.task-chip').length,
      more: more?.textContent ?? '',
      cut,
      scrolls: content.scrollHeight > content.clientHeight + 1,
      endShown: !last || (last.bottom <= box.bottom + 1 && last.top >= box.top - 1),
      text: size(chip?.querySelector('.chip-text')),
      dot: chip ? chip.querySelector('.chip-dot').getBoundingClientRect().width : null,
      moreSize: size(more),
    };
    content.scrollTop = 0;
    return report;
  })()`);

// Picks a "Per day" value in the calendar's settings menu: 3, 5 or "All".
async function perDay(label) {
  await click(main, '.cal-settings-btn');
  await waitSel(main, '.cal-cfg');
  await main.evaluate(`(() => {
    const seg = Array.from(document.querySelectorAll('.cal-cfg-group')).pop().querySelector('.cal-cfg-seg');
    Array.from(seg.querySelectorAll('button')).find((b) => b.textContent === ${JSON.stringify(label)}).click();
    return true;
  })()`);
  await click(main, '.cal-settings-btn');
  await sleep(200);
}

// A new page, so the dashboard reads the tasks created behind its back, in
// the default window size: a crowded cell needs room for more than one line.
async function reloadTo(page, view) {
  await page.evaluate('(() => { location.reload(); return true })()');
  await sleep(500);
  await passWelcome(page);
  await page.invoke('plugin:window|set_size', { label: 'main', width: 1000, height: 700 });
  await waitFor('the window at 1000 x 700', () => page.evaluate('window.innerWidth > 960 && window.innerHeight > 660'));
  await waitSel(page, `.sidebar [data-view=${view}]`);
  await click(page, `.sidebar [data-view=${view}]`);
}

describe('calendar layout', () => {
  test('a crowded month reads at 1000 x 700 and at 760 x 560', async () => {
    // Two days with a crowd, the rest of the month with one or two entries.
    for (let day = 1; day <= 28; day++) {
      const count = day === 9 || day === 17 ? 16 : (day % 3) + 1;
      for (let i = 0; i < count; i++) {
        await main.invoke('corvane_call', {
          method: 'corvane.todo.create',
          params: { id: `cal-${day}-${i}`, title: `${titles[i % titles.length]} ${i + 1}`, completed: false, priority: 'medium', date: `${monthKey}-${pad(day)}` },
        });
      }
    }
    await firstStart(main);
    await waitSel(main, '.sidebar [data-view=calendar]');
    await click(main, '.sidebar [data-view=calendar]');
    await waitSel(main, '.calendar-cell .task-chip');

    for (const [width, height] of [[1000, 700], [760, 560]]) {
      await resizeMain(main, width, height);
      const r = await gridReport();
      await main.screenshot(`calendar-month-${width}x${height}`);
      assert.ok(r.chips > 0, 'chips are shown');
      assert.ok(r.narrowest >= r.sixChars, `chip titles show six characters (${r.narrowest} of ${r.sixChars} px) at ${width} x ${height}`);
      assert.ok(r.mores >= 2, 'the crowded days say how many more');
      assert.match(r.moreText, /^\+\d+ more$/);
      for (const [label, shown] of [['3', 3], ['5', 5], ['All', 16], ['3', 3]]) {
        await perDay(label);
        const day = await dayReport(`${monthKey}-09`);
        const where = `Per day ${label} at ${width} x ${height}`;
        assert.equal(day.chips, shown, `the first ${shown} entries (${where})`);
        assert.equal(day.more, shown < 16 ? `+${16 - shown} more` : '', `the count of the rest (${where})`);
        assert.equal(day.endShown, true, `scrolled to its end, the cell shows its last line (${where})`);
        assert.deepEqual([day.text, day.dot, day.moreSize], [11, 5, shown < 16 ? 10.5 : null], `11 px titles, 5 px dots, a 10.5 px count (${where})`);
        if (label === 'All') {
          assert.equal(day.scrolls, true, `sixteen chips scroll in their cell (${where})`);
          await main.screenshot(`calendar-month-all-${width}x${height}`);
        } else {
          assert.equal(day.scrolls, false, `the cell holds its chips and its count without scrolling (${where})`);
          assert.equal(day.cut, 0, `no chip and no count cut at the cell's or the month's edge (${where})`);
        }
      }
      assert.equal(r.panelClipped, 0, `the day panel's titles whole at ${width} x ${height}`);
      assert.equal(r.clippedMore, 0, `"+N more" whole at ${width} x ${height}`);
    }
  });

  test('at the large font, 760 x 560: every day shows its first three entries and its "+N more" whole without scrolling its cell', async () => {
    const fontSize = (size) => pickSetting(main, size);
    await fontSize('large');
    await click(main, '.sidebar [data-view=calendar]');
    await waitSel(main, '.calendar-cell .task-chip');
    await resizeMain(main, 760, 560);
    await perDay('3');
    const day = await dayReport(`${monthKey}-09`);
    assert.equal(day.chips, 3, 'the first three entries');
    assert.equal(day.more, '+13 more', 'the count of the rest');
    assert.equal(day.scrolls, false, 'the busy cell holds its chips and its count without scrolling');
    assert.equal(day.cut, 0, "no chip and no count cut at the cell's or the month's edge");
    const scrolling = await main.evaluate(`Array.from(document.querySelectorAll('.cell-content')).filter((c) => c.scrollHeight > c.clientHeight + 1).map((c) => c.getAttribute('aria-label'))`);
    assert.deepEqual(scrolling, [], 'no cell of the month scrolls');
    await main.evaluate(`document.querySelector('.calendar-grid').scrollTop = 0, true`);
    await main.screenshot('calendar-month-large-760x560');
    await fontSize('medium');
    await click(main, '.sidebar [data-view=calendar]');
  });

  test('each month shows the first entries of a day and counts the rest when the number of week rows changes', async () => {
    // More entries on every day from this month on than "Per day" shows.
    for (let i = 0; i < 6; i++) {
      await main.invoke('corvane_call', {
        method: 'corvane.todo.create',
        params: { id: `cal-daily-${i}`, title: `Stretch ${i + 1}`, completed: false, priority: 'medium', date: `${monthKey}-01`, recurrence: { pattern: 'daily' } },
      });
    }
    await reloadTo(main, 'calendar');
    await waitSel(main, '.calendar-cell .task-chip');
    const rows = () => main.evaluate("document.querySelectorAll('.calendar-cell').length / 7");
    const seen = new Set([await rows()]);
    for (let step = 0; step < 12 && seen.size < 3; step++) {
      await click(main, '.cal-nav button[aria-label="next month"]');
      await sleep(200);
      const r = await gridReport();
      seen.add(r.cells / 7);
      assert.ok(r.mores > 0, 'the crowded cells say how many more');
      const counts = await main.evaluate(`Array.from(document.querySelectorAll('.calendar-cell .cell-content'), (c) => c.querySelectorAll('.task-chip').length)`);
      assert.equal(Math.max(...counts), 3, `no cell shows more than "Per day" in a month of ${r.cells / 7} rows`);
      assert.ok(counts.every((n) => n >= 1), `every cell names its first entries in a month of ${r.cells / 7} rows`);
    }
    assert.ok(seen.size >= 2, `months of different row counts were shown (${[...seen]})`);
  });

  test("a long day's rows all come into the day panel as it is scrolled", async () => {
    const day = `${monthKey}-20`;
    const total = 90;
    for (let i = 0; i < total; i++) {
      await main.invoke('corvane_call', {
        method: 'corvane.todo.create',
        params: { id: `cal-long-${i}`, title: `Long day ${String(i + 1).padStart(2, '0')}`, completed: false, priority: 'medium', date: day },
      });
    }
    await reloadTo(main, 'calendar');
    await waitSel(main, '.calendar-cell .task-chip');
    await click(main, `.cell-content[aria-label="${day}"]`);
    await waitFor('the long day in the panel', () => main.evaluate(`document.querySelector('.day-panel-events .day-event-title')?.textContent === 'Stretch 1'`));
    const panel = () =>
      main.evaluate(`(() => {
        const p = document.querySelector('.calendar-day-panel');
        const titles = Array.from(p.querySelectorAll('.day-event-title'), (x) => x.textContent);
        const long = titles.filter((x) => x.startsWith('Long day'));
        return { rows: titles.length, long: long.length, last: long[long.length - 1], scroll: p.scrollHeight, view: p.clientHeight };
      })()`);
    const first = await panel();
    assert.ok(first.long < total, `not every row is built before it is scrolled to (${first.rows})`);
    assert.ok(first.scroll > first.view + (total - first.long) * 20, 'the scroll bar already reads the whole day');
    let now = first;
    for (let i = 0; i < 20 && now.long < total; i++) {
      await main.evaluate("(() => { const p = document.querySelector('.calendar-day-panel'); p.scrollTop = p.scrollHeight; return true })()");
      await sleep(150);
      now = await panel();
    }
    assert.equal(now.long, total, 'every row is there once scrolled to');
    assert.equal(now.last, `Long day ${total}`);
  });

  test('the calendar widget keeps its width and shows its month title whole when the weeks change', async () => {
    await main.invoke('corvane_widget_set_visible', { id: 'calendar', visible: true });
    const widget = await app.page('widget-calendar');
    await waitSel(widget, '.widget-cal-cell');
    const size = () => widget.invoke('plugin:window|inner_size', { label: 'widget-calendar' });
    const before = await size();
    // The month title is whole when its button lies inside the header's title box and clips nothing itself.
    const titleWhole = () =>
      widget.evaluate(`(() => {
        const box = document.querySelector('.widget-title').getBoundingClientRect();
        const trigger = document.querySelector('.widget-cal-month .mp-trigger');
        // The button's hover padding may reach past the box; its chevron may not.
        const r = (trigger.querySelector('svg') ?? trigger).getBoundingClientRect();
        return r.right <= box.right + 1 && trigger.scrollWidth <= trigger.clientWidth + 1;
      })()`);
    await sleep(300);
    await widget.screenshot('calendar-widget-month');
    assert.equal(await titleWhole(), true, 'the month title shows whole');
    await click(widget, '.widget-header-buttons [aria-expanded]');
    await waitSel(widget, '.widget-cal-cfg input[type=range]');
    const cellHeight = () => widget.evaluate(`document.querySelector('.widget-cal-cell').getBoundingClientRect().height`);
    const cellBefore = await cellHeight();
    for (const weeks of [2, 1, 3, 5]) {
      await widget.evaluate(`(() => {
        const input = document.querySelector('.widget-cal-cfg input[type=range]');
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        set.call(input, '${weeks}');
        input.dispatchEvent(new Event('input', { bubbles: true }));
      })()`);
      await sleep(400);
      const s = await size();
      assert.equal(s.width, before.width, `the width stays after ${weeks} weeks`);
      assert.ok(Math.abs((await cellHeight()) - cellBefore) <= 2, `cells keep their height at ${weeks} weeks`);
      if (weeks === 2) await widget.screenshot('calendar-widget-2-weeks');
    }
    const after = await size();
    assert.equal(after.width, before.width);
    assert.ok(Math.abs(after.height - before.height) <= 2, `back to the month: ${after.height} of ${before.height}`);
  });

  test('the calendar widget shows its "Today" pill whole in another month, beside or under the month title', async () => {
    const widget = await app.page('widget-calendar');
    await waitSel(widget, '.widget-cal-cell');
    if (await exists(widget, '.widget-cal-cfg')) await click(widget, '.widget-header-buttons [aria-expanded]');
    // September and November have the longest titles; the one that is not this month.
    const month = now.getMonth() === 8 ? 10 : 8;
    await click(widget, '.widget-cal-month .mp-trigger');
    await waitSel(widget, '.mp-pop .mp-month');
    await widget.evaluate(`document.querySelectorAll('.mp-pop .mp-month')[${month}].click(), true`);
    await waitSel(widget, '.widget-cal-today');
    await sleep(300);
    await widget.screenshot('calendar-widget-other-month');
    const r = await widget.evaluate(`(() => {
      const box = (el) => el.getBoundingClientRect();
      const title = box(document.querySelector('.widget-title'));
      const pill = document.querySelector('.widget-cal-today');
      const p = box(pill);
      const label = box(document.querySelector('.widget-cal-month'));
      const buttons = box(document.querySelector('.widget-header-buttons'));
      const apart = (a, b) => a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
      return {
        label: document.querySelector('.widget-cal-month .mp-label').textContent,
        text: pill.textContent,
        whole: pill.scrollWidth <= pill.clientWidth + 0.5 && p.width >= pill.scrollWidth - 0.5,
        inside: p.left >= title.left - 0.5 && p.right <= title.right + 0.5 && p.top >= title.top - 0.5 && p.bottom <= title.bottom + 0.5,
        apart: apart(p, label) && apart(p, buttons),
        width: Math.round(p.width),
      };
    })()`);
    assert.equal(r.text, 'Today');
    assert.equal(r.whole, true, `the pill shows its whole text in ${r.label} (${r.width} px)`);
    assert.equal(r.inside, true, `the pill lies inside the header's title box (${r.label})`);
    assert.equal(r.apart, true, `the pill covers neither the month title nor the header buttons (${r.label})`);
    await click(widget, '.widget-cal-today');
    await waitFor("back in today's month", async () => !(await widget.evaluate(`!!document.querySelector('.widget-cal-today')`)));
  });
});

// The page's font comes in slices by character; one the month needs and no
// view before it does arrived after the month's first frame, and the font
// swapped in laid the whole month out again.
describe('the calendar after a start', () => {
  let fresh;
  after(async () => {
    if (fresh?.running) await fresh.quit();
  });

  test('the characters of "+N more" are in the page before the month is first shown', async () => {
    if (app?.running) await app.quit();
    fresh = await startApp({ desktop });
    const page = await fresh.page('main');
    // A crowded day of this month that is not today, so the view shown first has no "+".
    const day = now.getDate() === 12 ? 13 : 12;
    for (let i = 0; i < 6; i++) {
      await page.invoke('corvane_call', {
        method: 'corvane.todo.create',
        params: { id: `plus-${i}`, title: `${titles[i % titles.length]} ${i + 1}`, completed: false, priority: 'medium', date: `${monthKey}-${pad(day)}` },
      });
    }
    await firstStart(page);
    await waitSel(page, '.sidebar [data-view=calendar]');
    // The regular faces of the page's font whose slice holds "+", by the
    // unicode ranges they declare, and whether they are loaded.
    const plusFaces = () =>
      page.evaluate(`[...document.fonts]
        .filter((f) => f.family.replace(/["']/g, '') === 'Pretendard' && f.weight === '400')
        .filter((f) => f.unicodeRange.split(',').some((r) => {
          const [lo, hi = lo] = r.trim().replace(/^U\\+/i, '').split('-').map((x) => parseInt(x, 16));
          return 0x2b >= lo && 0x2b <= hi;
        }))
        .map((f) => f.status)`);
    await waitFor('the slice of "+" loaded while the page was idle', async () => {
      const plus = await plusFaces();
      return plus.length > 0 && plus.every((s) => s === 'loaded');
    }, { timeout: 8000 });
    await click(page, '.sidebar [data-view=calendar]');
    await waitSel(page, '.calendar-cell .task-more');
  });
});
