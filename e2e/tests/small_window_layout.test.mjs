// The views at the main window's smallest size (760 x 560) and its default
// (1000 x 700), in English and Korean: card headers on one line inside their
// cards, a busy calendar day that shows its first entries and its count
// without scrolling its cell, list headers inside their pane, menus inside the window, the diary's toolbar
// and editor toolbar whole, an off switch that stands out in the light theme,
// and the calendar widget's large day numbers inside their cells.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { click, firstStart, pickSetting, programOnDesktop, q, resizeMain, sleep, waitFor, waitSel } from '../lib/harness.mjs';

let app;
let main;
programOnDesktop((run) => ({ app, main } = run));

const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const keyOf = (y, m0, d) => `${y}-${pad(m0 + 1)}-${pad(d)}`;
const todayKey = keyOf(now.getFullYear(), now.getMonth(), now.getDate());
const call = (method, params) => main.invoke('corvane_call', { method, params });

// The first months from this one on whose grids (week from Sunday) take five
// and six rows, as steps forward from the current month.
function monthsAhead() {
  const found = {};
  for (let step = 0; step < 14 && !(found[5] !== undefined && found[6] !== undefined); step++) {
    const first = new Date(now.getFullYear(), now.getMonth() + step, 1);
    const days = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
    const rows = Math.ceil((first.getDay() + days) / 7);
    if (found[rows] === undefined) found[rows] = { step, key: keyOf(first.getFullYear(), first.getMonth(), 9) };
  }
  return found;
}
const busy = monthsAhead();

const resize = (width, height) => resizeMain(main, width, height);

async function setLanguage(language) {
  await click(main, '.sidebar [data-view=settings]');
  const button = `.settings-section .button-group button[data-value=${language}]`;
  await waitSel(main, button);
  await click(main, button);
  await waitFor(`the page in ${language}`, () => main.evaluate(`document.documentElement.lang === ${q(language)}`));
  await sleep(200);
}

async function openView(view) {
  await click(main, `.sidebar [data-view=${view}]`);
  await sleep(300);
}

// The colour of one pixel of the page as drawn, from a one-pixel screenshot:
// whatever the filter of its only row, its first pixel is stored as it is.
async function pixelAt(page, x, y) {
  const { data } = await page.client.Page.captureScreenshot({ format: 'png', clip: { x, y, width: 1, height: 1, scale: 1 } });
  const png = Buffer.from(data, 'base64');
  const idat = [];
  let colorType = 2;
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('ascii', at + 4, at + 8);
    if (type === 'IHDR') colorType = png[at + 8 + 9];
    if (type === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  assert.ok(colorType === 2 || colorType === 6, `an RGB screenshot (${colorType})`);
  return [raw[1], raw[2], raw[3]];
}
const luminance = ([r, g, b]) => {
  const lin = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

describe('layout at the smallest and the default window size', () => {
  before(async () => {
    const titles = ['Dentist appointment', 'Quarterly report draft', 'Call the landlord', 'Pick up the dry cleaning'];
    const days = [...new Set([busy[5]?.key, busy[6]?.key].filter(Boolean))];
    for (const day of days) {
      for (let i = 0; i < 12; i++) {
        await call('corvane.todo.create', { id: `busy-${day}-${i}`, title: `${titles[i % 4]} ${i + 1}`, completed: false, priority: 'medium', date: day });
      }
    }
    for (let i = 0; i < 12; i++) {
      await call('corvane.todo.create', { id: `today-${i}`, title: `Today task number ${i + 1}`, completed: false, priority: 'medium', date: todayKey });
    }
    for (let i = 0; i < 3; i++) {
      await call('corvane.todo.create', { id: `event-${i}`, title: `Standup meeting ${i + 1}`, completed: false, priority: 'medium', date: todayKey, startTime: `${pad(9 + i * 3)}:00` });
    }
    const stamp = new Date().toISOString();
    const note = (id, title) => ({ id, title, content: `<p>${'Body text of the note. '.repeat(20)}</p>`, folderId: null, starred: false, pinned: false, tags: [], deleted: false, deletedAt: null, createdAt: stamp, updatedAt: stamp });
    await call('corvane.notes.add_folder', { id: 'small-folder', name: '업무 Work projects', icon: '💼' });
    await call('corvane.notes.create', note('small-live', 'Meeting notes'));
    await call('corvane.notes.create', note('small-trashed', 'Trashed note'));
    await call('corvane.notes.delete', { id: 'small-trashed', permanent: false });
    // Lines of solid blocks, so scrolled text under the editor's toolbar is a bright band, not a few glyph pixels.
    await call('corvane.diary.upsert', { date: todayKey, content: Array.from({ length: 80 }, () => `<p>${'█'.repeat(40)}</p>`).join('') });
    await firstStart(main);
    await waitSel(main, '.sidebar [data-view=today]');
  });

  test("today: each card's header reads on one line inside its card", async () => {
    for (const language of ['en', 'ko']) {
      await setLanguage(language);
      await openView('today');
      for (const [width, height] of [[760, 560], [1000, 700]]) {
        await resize(width, height);
        await main.screenshot(`small-today-${language}-${width}x${height}`);
        const heads = await main.evaluate(`Array.from(document.querySelectorAll('.today-cardhead')).map((head) => {
          const card = head.closest('.card');
          const style = getComputedStyle(card);
          const box = card.getBoundingClientRect();
          const inner = box.right - parseFloat(style.paddingRight) + 0.5;
          const link = head.querySelector('.today-cardlink');
          const title = head.querySelector('.today-cardtitle');
          return {
            title: title.textContent,
            inside: Array.from(head.children).every((c) => c.getBoundingClientRect().right <= inner),
            titleWhole: title.scrollWidth <= title.clientWidth + 0.5,
            linkHeight: link.getBoundingClientRect().height,
          };
        })`);
        assert.equal(heads.length, 3);
        for (const h of heads) {
          const where = `"${h.title}", ${language} ${width} x ${height}`;
          assert.equal(h.inside, true, `the header stays inside its card (${where})`);
          assert.equal(h.titleWhole, true, `the title reads whole (${where})`);
          assert.ok(h.linkHeight < 22, `the link ("Open", "N left") on one line, ${h.linkHeight} px high (${where})`);
        }
      }
    }
  });

  test('calendar at 760 x 560: a busy day shows its first three entries and its "+N more" whole without scrolling its cell, in months of five and six weeks', async () => {
    await setLanguage('en');
    await openView('calendar');
    await resize(760, 560);
    let at = 0;
    for (const rows of [5, 6]) {
      const month = busy[rows];
      assert.ok(month, `a month of ${rows} weeks within a year`);
      for (; at < month.step; at++) await click(main, '.cal-nav button[aria-label="next month"]');
      await waitFor(`the month of ${month.key}`, () => main.evaluate(`document.querySelectorAll('.calendar-cell').length === ${rows * 7} && !!document.querySelector(${q(`.cell-content[aria-label="${month.key}"]`)})`));
      await sleep(300);
      await main.screenshot(`small-calendar-${rows}-weeks-760x560`);
      // The busy day's row brought into the month's view, as a user scrolls
      // the month to it; its cell itself is not scrolled.
      const cell = await main.evaluate(`(() => {
        const content = document.querySelector(${q(`.cell-content[aria-label="${month.key}"]`)});
        content.closest('.calendar-cell').scrollIntoView({ block: 'nearest' });
        const kids = Array.from(content.children);
        const box = content.getBoundingClientRect();
        const grid = document.querySelector('.calendar-grid').getBoundingClientRect();
        const cut = kids.filter((k) => {
          const r = k.getBoundingClientRect();
          return r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || r.bottom > grid.bottom + 0.5;
        });
        return {
          kinds: kids.map((k) => k.className.split(' ')[0]),
          more: content.querySelector('.task-more')?.textContent ?? '',
          scrolls: content.scrollHeight > content.clientHeight + 1,
          cut: cut.map((k) => k.textContent),
        };
      })()`);
      assert.deepEqual(cell.kinds, ['task-chip', 'task-chip', 'task-chip', 'task-more'], `the first three entries by "Per day", then the count, in a ${rows}-week month`);
      assert.equal(cell.more, '+9 more', `the count of the rest (${rows} weeks)`);
      assert.equal(cell.scrolls, false, `the cell holds its entries and its count without scrolling (${rows} weeks)`);
      assert.deepEqual(cell.cut, [], `no entry and no count cut at the cell's or the month's edge (${rows} weeks)`);
    }
  });

  test("notes: the trash list's header stays inside its pane, the editor's folder menu inside the window", async () => {
    await setLanguage('en');
    await openView('notes');
    await click(main, '.notes-list-head .scopebtn');
    await waitSel(main, '.menupop');
    await main.evaluate(`document.querySelector('.menupop > button.menu-item:last-child').click(), true`);
    await waitSel(main, '.notes-empty-trash');
    const headReport = () =>
      main.evaluate(`(() => {
        const pane = document.querySelector('.notes-list-pane').getBoundingClientRect();
        const out = Array.from(document.querySelectorAll('.notes-list-head > *')).filter((el) => el.getBoundingClientRect().right > pane.right + 0.5);
        return { width: pane.width, out: out.map((el) => el.className || el.tagName) };
      })()`);
    const compact = async (on) => {
      if ((await main.evaluate(`document.querySelector('.notes-list-pane').classList.contains('compact')`)) !== on) await click(main, '.notes-list-head .notes-ctl');
      await sleep(300);
    };
    for (const [width, height, isCompact] of [[760, 560, true], [760, 560, false], [1000, 700, true]]) {
      await resize(width, height);
      await compact(isCompact);
      const r = await headReport();
      await main.screenshot(`small-notes-trash-${isCompact ? 'compact' : 'full'}-${width}x${height}`);
      assert.deepEqual(r.out, [], `nothing of the header past the ${r.width} px pane (${width} x ${height}, ${isCompact ? 'compact' : 'full'})`);
    }

    await setLanguage('ko');
    await openView('notes');
    await resize(760, 560);
    await compact(false);
    await click(main, '.note-item[data-note-id=small-live] .note-item-btn');
    await waitSel(main, '.notes-editor-toolbar .folderchip');
    await click(main, '.notes-editor-toolbar .folderchip');
    await waitSel(main, '.notes-editor-toolbar .menupop');
    await sleep(200);
    await main.screenshot('small-notes-folder-menu-ko-760x560');
    const menu = await main.evaluate(`(() => {
      const r = document.querySelector('.notes-editor-toolbar .menupop').getBoundingClientRect();
      return { left: r.left, right: r.right, width: window.innerWidth };
    })()`);
    assert.ok(menu.left >= 0 && menu.right <= menu.width, `the folder menu ${menu.left}..${menu.right} inside the window of ${menu.width}`);
    await click(main, '.notes-editor-toolbar .folderchip');
  });

  test("diary: the font menu inside the window, a 220 px search box, the editor toolbar's rows without a separator at their ends and no scrolled text above it", async () => {
    await setLanguage('en');
    await openView('diary');
    await resize(760, 560);
    await waitSel(main, '.diary-search');
    await main.screenshot('small-diary-month-760x560');
    const search = await main.evaluate(`document.querySelector('.diary-search').getBoundingClientRect().width`);
    assert.ok(Math.abs(search - 220) < 1, `the search box is 220 px wide, not ${search}`);

    await resize(1000, 700);
    await main.evaluate(`document.querySelector('.diary-cell.today').click(), true`);
    await waitSel(main, '.diary-font-btn');
    await click(main, '.diary-font-btn');
    await waitSel(main, '.diary .menupop');
    await sleep(200);
    await main.screenshot('small-diary-font-menu-1000x700');
    const fonts = await main.evaluate(`(() => {
      const menu = document.querySelector('.diary .menupop');
      const r = menu.getBoundingClientRect();
      const cut = Array.from(menu.querySelectorAll('.menu-item')).filter((i) => i.getBoundingClientRect().right > window.innerWidth).map((i) => i.textContent);
      return { left: r.left, right: r.right, width: window.innerWidth, cut };
    })()`);
    assert.ok(fonts.left >= 0 && fonts.right <= fonts.width, `the font menu ${fonts.left}..${fonts.right} inside the window of ${fonts.width}`);
    assert.deepEqual(fonts.cut, [], 'every font reads whole');
    await click(main, '.diary-font-btn');

    // The large font size zooms the whole interface; the menu's box, given
    // here in the zoomed container's own pixels, still ends inside the window.
    const fontSize = (size) => pickSetting(main, size);
    await fontSize('large');
    await openView('diary');
    await main.evaluate(`document.querySelector('.diary-cell.today').click(), true`);
    await waitSel(main, '.diary-font-btn');
    await click(main, '.diary-font-btn');
    await waitSel(main, '.diary .menupop');
    await sleep(200);
    await main.screenshot('small-diary-font-menu-large-1000x700');
    const zoomed = await main.evaluate(`(() => {
      const menu = document.querySelector('.diary .menupop');
      let zoom = 1;
      for (let e = menu; e; e = e.parentElement) zoom *= parseFloat(getComputedStyle(e).zoom) || 1;
      const r = menu.getBoundingClientRect();
      const toWindow = zoom / (r.width / menu.offsetWidth);
      return { zoom, right: r.right * toWindow, width: window.innerWidth };
    })()`);
    assert.ok(zoomed.zoom > 1.05, `the interface is zoomed (${zoomed.zoom})`);
    assert.ok(zoomed.right <= zoomed.width, `the zoomed font menu ends at ${zoomed.right}, inside the window of ${zoomed.width}`);
    await click(main, '.diary-font-btn');
    await fontSize('medium');
    await openView('diary');
    await main.evaluate(`document.querySelector('.diary-cell.today').click(), true`);
    await waitSel(main, '.diary-font-btn');

    await resize(760, 560);
    const rows = await main.evaluate(`(() => {
      const bar = document.querySelector('.rte-toolbar');
      const mid = (el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2; };
      const seps = Array.from(bar.querySelectorAll('.rte-sep')).filter((s) => getComputedStyle(s).visibility !== 'hidden');
      const atEnd = seps.filter((s) => !s.previousElementSibling || !s.nextElementSibling || Math.abs(mid(s) - mid(s.previousElementSibling)) > 6 || Math.abs(mid(s) - mid(s.nextElementSibling)) > 6);
      return { rows: new Set(Array.from(bar.children, (c) => Math.round(mid(c)))).size, atEnd: atEnd.length };
    })()`);
    assert.ok(rows.rows >= 2, `the toolbar wraps at 760 x 560 (${rows.rows} rows)`);
    assert.equal(rows.atEnd, 0, 'no separator shows at the end or the start of a row');

    // Scroll a line of solid blocks under the stuck toolbar's top edge: its
    // rounded corners and the edge above show the page, not the text.
    const spot = await main.evaluate(`(() => {
      const view = document.querySelector('.main.diary .view.scroll');
      const bar = document.querySelector('.rte-toolbar');
      const line = document.querySelectorAll('.rte-content p')[30];
      view.scrollTop += line.getBoundingClientRect().top - view.getBoundingClientRect().top + 10;
      const r = bar.getBoundingClientRect();
      const l = line.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(document.querySelectorAll('.rte-content p')[36]);
      const open = range.getClientRects()[0];
      return {
        top: r.top, left: r.left, right: r.right, lineTop: l.top, lineBottom: l.bottom,
        glyph: [open.left + open.width / 2, open.top + open.height / 2],
      };
    })()`);
    await sleep(200);
    await main.screenshot('small-diary-toolbar-stuck-760x560');
    assert.ok(spot.lineTop <= spot.top - 6 && spot.lineBottom >= spot.top + 12, `a block line lies under the toolbar's top edge (${spot.lineTop}..${spot.lineBottom} at ${spot.top})`);
    const samples = [
      [spot.left + 1, spot.top + 1],
      [spot.left + 2, spot.top + 2],
      [spot.right - 2, spot.top + 1],
    ];
    const read = async () => ({
      text: await pixelAt(main, Math.round(spot.glyph[0]), Math.round(spot.glyph[1])),
      corners: await Promise.all(samples.map(([x, y]) => pixelAt(main, Math.round(x), Math.round(y)))),
    });
    // The block glyphs' font slice and the scrolled-to lines may come a few frames after the
    // scroll on a busy machine; what lies under the toolbar once they are drawn is the check.
    await waitFor('the scrolled block lines drawn', async () => {
      const { text, corners } = await read();
      return corners.every((px) => contrast(px, text) > 3);
    }, { timeout: 10000 }).catch(() => {});
    const { text } = await read();
    for (const [x, y] of samples) {
      const px = await pixelAt(main, Math.round(x), Math.round(y));
      assert.ok(contrast(px, text) > 3, `at ${Math.round(x)}, ${Math.round(y)} the page shows (${px}), not the scrolled text (${text})`);
    }
  });

  test("light theme: an off switch's track stands out from its white knob", async () => {
    await setLanguage('en');
    if ((await main.evaluate('document.documentElement.dataset.theme')) !== 'light') await click(main, '.sidebar .ap-mode');
    await waitFor('the light theme', () => main.evaluate(`document.documentElement.dataset.theme === 'light'`));
    await resize(1000, 700);
    const knobAndTrack = async (sel, name) => {
      await main.evaluate(`document.querySelector(${q(sel)}).scrollIntoView({ block: 'center' }), true`);
      await sleep(300);
      const r = await main.evaluate(`(() => { const r = document.querySelector(${q(sel)}).getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; })()`);
      await main.screenshot(`small-light-switch-${name}`);
      const knob = await pixelAt(main, Math.round(r.x + 3 + 10.5), Math.round(r.y + r.h / 2));
      const track = await pixelAt(main, Math.round(r.x + r.w - 9), Math.round(r.y + r.h / 2));
      return contrast(knob, track);
    };
    await openView('settings');
    await waitSel(main, '.settings-section .switch.off');
    const settings = await knobAndTrack('.settings-section .switch.off', 'settings');
    assert.ok(settings >= 1.45, `the settings section's off switch: knob against track ${settings.toFixed(2)}:1`);
    await openView('pomodoro');
    await main.evaluate(`document.querySelector(${q(`.pomodoro .toolbar .ctl[title="Settings"]`)})?.click(), true`);
    await waitSel(main, '.pomodoro-settings-panel .switch.off');
    const panel = await knobAndTrack('.pomodoro-settings-panel .switch.off', 'pomodoro');
    assert.ok(panel >= 1.45, `the pomodoro panel's off switch: knob against track ${panel.toFixed(2)}:1`);
    await click(main, '.sidebar .ap-mode');
  });

  test('calendar widget at a date size of 170 %: the day numbers stand inside their cells', async () => {
    await main.invoke('corvane_widget_set_visible', { id: 'calendar', visible: true });
    const widget = await app.page('widget-calendar');
    await waitSel(widget, '.widget-cal-cell');
    await widget.evaluate(`localStorage.setItem('corvane-widget-calendar-numsize', '170'), location.reload(), true`);
    await sleep(500);
    await waitSel(widget, '.widget-cal-cell');
    await sleep(400);
    await widget.screenshot('small-calendar-widget-170');
    const r = await widget.evaluate(`(() => {
      const nums = Array.from(document.querySelectorAll('.widget-cal-num'));
      const out = nums.filter((n) => {
        const c = n.closest('.widget-cal-cell').getBoundingClientRect();
        const b = n.getBoundingClientRect();
        return b.left < c.left + 1 || b.right > c.right - 1 || b.bottom > c.bottom - 1 || n.scrollWidth > n.clientWidth + 1;
      });
      return { out: out.map((n) => n.textContent), size: parseFloat(getComputedStyle(nums[0]).fontSize), base: parseFloat(getComputedStyle(document.documentElement).fontSize) * 1.081 };
    })()`);
    assert.deepEqual(r.out, [], 'no day number reaches its cell border');
    assert.ok(r.size > r.base, `the numbers are larger than at 100 % (${r.size} px against ${r.base})`);
    await widget.evaluate(`localStorage.removeItem('corvane-widget-calendar-numsize'), true`);
    await main.invoke('corvane_widget_set_visible', { id: 'calendar', visible: false });
  });
});
