// The views at the main window's smallest size (760 x 560) and its default
// (1000 x 700) at the large font size, which zooms the whole interface, in
// English and Korean: nothing of a view reaches past its pane, the today
// cards' titles read whole and the schedule's titles a word a line at least
// (the cards stack where two columns leave them less), a busy calendar day
// shows its first entries and its count without scrolling its cell, the
// settings toolbar's motto ends inside the toolbar, and the pomodoro stage
// shows its session dots without scrolling.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, firstStart, localDayKey, pickSetting, programOnDesktop, resizeMain, sleep, waitSel } from '../lib/harness.mjs';

let main;
programOnDesktop((run) => ({ main } = run));

const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const todayKey = localDayKey(now);
const call = (method, params) => main.invoke('corvane_call', { method, params });
const SIZES = [
  [760, 560],
  [1000, 700],
];
const VIEWS = ['today', 'calendar', 'tasks', 'notes', 'diary', 'pomodoro', 'settings'];
// The content area of the view on show (the calendar and the tasks view stay, hidden, while another is shown).
const SHOWN = '.dashboard-content:not(.kept-hidden)';

const resize = (width, height) => resizeMain(main, width, height, { exactly: true });

const settingsChoice = (value) => pickSetting(main, value);

async function openView(view) {
  await click(main, `.sidebar [data-view=${view}]`);
  await waitSel(main, `${SHOWN} .main`);
  await sleep(500); // the view's entrance
}

// The shown view's pane and every element of it whose box reaches past the
// pane's left or right edge (boxes in the zoomed interface's own pixels).
const widerThanPane = () =>
  main.evaluate(`(() => {
    const pane = Array.from(document.querySelectorAll('${SHOWN} .main')).find((m) => m.getClientRects().length > 0);
    const box = pane.getBoundingClientRect();
    const out = [];
    for (const el of pane.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5) {
        out.push(\`\${el.tagName.toLowerCase()}.\${String(el.className.baseVal ?? el.className).split(' ').join('.')} \${Math.round(r.left)}..\${Math.round(r.right)}\`);
      }
    }
    return { left: box.left, right: box.right, out: out.slice(0, 8) };
  })()`);

describe('layout at the large font size', () => {
  before(async () => {
    for (let i = 0; i < 12; i++) {
      await call('corvane.todo.create', { id: `today-${i}`, title: `Today task number ${i + 1}`, completed: false, priority: 'medium', date: todayKey });
    }
    const events = ['Team standup meeting', 'Design review with the product team', 'Standup meeting 3'];
    for (let i = 0; i < 3; i++) {
      await call('corvane.todo.create', { id: `event-${i}`, title: events[i], completed: false, priority: 'medium', date: todayKey, startTime: `${pad(9 + i * 3)}:00` });
    }
    await firstStart(main);
    await waitSel(main, '.sidebar [data-view=today]');
    await settingsChoice('large');
  });

  test('no element of a view is wider than its pane', async () => {
    for (const language of ['en', 'ko']) {
      await settingsChoice(language);
      for (const [width, height] of SIZES) {
        await resize(width, height);
        for (const view of VIEWS) {
          await openView(view);
          await main.screenshot(`large-${view}-${language}-${width}x${height}`);
          const r = await widerThanPane();
          assert.deepEqual(r.out, [], `${view}, ${language}, ${width} x ${height}: inside the pane ${Math.round(r.left)}..${Math.round(r.right)}`);
        }
      }
    }
  });

  test("today: each card's title reads whole inside its card", async () => {
    for (const language of ['en', 'ko']) {
      await settingsChoice(language);
      await openView('today');
      for (const [width, height] of SIZES) {
        await resize(width, height);
        const heads = await main.evaluate(`Array.from(document.querySelectorAll('.today-cardhead')).map((head) => {
          const card = head.closest('.card');
          const inner = card.getBoundingClientRect().right - parseFloat(getComputedStyle(card).paddingRight) + 0.5;
          const title = head.querySelector('.today-cardtitle');
          return {
            title: title.textContent,
            whole: title.scrollWidth <= title.clientWidth + 0.5,
            inside: Array.from(head.children).every((c) => c.getBoundingClientRect().right <= inner),
          };
        })`);
        assert.equal(heads.length, 3);
        for (const h of heads) {
          assert.equal(h.whole, true, `"${h.title}" reads whole (${language}, ${width} x ${height})`);
          assert.equal(h.inside, true, `"${h.title}"'s header inside its card (${language}, ${width} x ${height})`);
        }
        // A schedule title is at least as wide as its longest word, so it
        // breaks between words, and it stays inside its card.
        const events = await main.evaluate(`Array.from(document.querySelectorAll('.today-event-title')).map((title) => {
          const probe = document.createElement('span');
          probe.className = 'today-event-title';
          probe.style.cssText = 'position: absolute; white-space: nowrap; min-width: 0';
          title.parentElement.appendChild(probe);
          const word = Math.max(...title.textContent.split(' ').map((w) => { probe.textContent = w; return probe.getBoundingClientRect().width; }));
          probe.remove();
          const r = title.getBoundingClientRect();
          const card = title.closest('.card').getBoundingClientRect();
          return { title: title.textContent, width: r.width, word, inside: r.left >= card.left && r.right <= card.right };
        })`);
        assert.equal(events.length, 3);
        for (const e of events) {
          const where = `${language}, ${width} x ${height}`;
          assert.ok(e.width >= e.word - 0.5, `"${e.title}" ${Math.round(e.width)} px wide, its longest word ${Math.round(e.word)} px (${where})`);
          assert.equal(e.inside, true, `"${e.title}" inside its card (${where})`);
        }
      }
    }
  });

  test("calendar: today's first three entries and its \"+N more\" show whole without scrolling its cell", async () => {
    for (const language of ['en', 'ko']) {
      await settingsChoice(language);
      for (const [width, height] of SIZES) {
        await resize(width, height);
        await openView('calendar');
        const r = await main.evaluate(`(() => {
          const content = document.querySelector('.calendar-cell.today .cell-content');
          content.closest('.calendar-cell').scrollIntoView({ block: 'nearest' });
          const inner = content.getBoundingClientRect();
          const grid = document.querySelector('.calendar-grid').getBoundingClientRect();
          const kids = Array.from(content.children);
          const cut = kids.filter((k) => {
            const b = k.getBoundingClientRect();
            return b.top < inner.top - 0.5 || b.bottom > inner.bottom + 0.5 || b.top < grid.top - 0.5 || b.bottom > grid.bottom + 0.5;
          });
          // The count reads whole; a word cut after it ends in an ellipsis.
          const more = content.querySelector('.task-more');
          const probe = document.createElement('span');
          probe.style.cssText = 'position: absolute; white-space: nowrap';
          probe.textContent = more.textContent.split(' ')[0];
          more.appendChild(probe);
          const count = probe.getBoundingClientRect().width;
          probe.remove();
          const style = getComputedStyle(more);
          return {
            kinds: kids.map((k) => k.className.split(' ')[0]),
            more: more.textContent,
            countWhole: count <= more.clientWidth + 0.5 && more.getBoundingClientRect().right <= inner.right + 0.5,
            wordShown: more.scrollWidth <= more.clientWidth + 0.5 || (style.textOverflow === 'ellipsis' && style.overflowX === 'hidden'),
            scrolls: content.scrollHeight > content.clientHeight + 1,
            cut: cut.map((k) => k.textContent),
          };
        })()`);
        await main.screenshot(`large-calendar-today-${language}-${width}x${height}`);
        const where = `${language}, ${width} x ${height}`;
        assert.deepEqual(r.kinds, ['task-chip', 'task-chip', 'task-chip', 'task-more'], `three entries, then the count (${where})`);
        assert.match(r.more, /^\+12 /, `the count of the rest (${where})`);
        assert.equal(r.countWhole, true, `"+12" reads whole inside the cell (${where})`);
        assert.equal(r.wordShown, true, `"${r.more}" whole, or cut with an ellipsis (${where})`);
        assert.equal(r.scrolls, false, `the cell holds them without scrolling (${where})`);
        assert.deepEqual(r.cut, [], `nothing of the cell cut at its edge or the month's (${where})`);
      }
    }
  });

  test("settings: the toolbar's motto ends inside the toolbar, whole", async () => {
    for (const language of ['en', 'ko']) {
      await settingsChoice(language);
      for (const [width, height] of SIZES) {
        await resize(width, height);
        const motto = await main.evaluate(`(() => {
          const bar = document.querySelector('${SHOWN} .toolbar');
          const el = bar.querySelector('.eyebrow');
          const edge = bar.getBoundingClientRect().right - parseFloat(getComputedStyle(bar).paddingRight) + 0.5;
          const r = el.getBoundingClientRect();
          return { right: r.right, edge, whole: el.scrollWidth <= el.clientWidth + 0.5, below: r.bottom <= bar.getBoundingClientRect().bottom };
        })()`);
        const where = `${language}, ${width} x ${height}`;
        assert.ok(motto.right <= motto.edge, `the motto ends at ${motto.right}, inside ${motto.edge} (${where})`);
        assert.equal(motto.whole, true, `the motto reads whole (${where})`);
        assert.equal(motto.below, true, `the motto inside the toolbar's height (${where})`);
      }
    }
  });

  test('pomodoro at 760 x 560: the session dots and their count show without scrolling, at the medium and the large font', async () => {
    for (const font of ['medium', 'large']) {
      await settingsChoice(font);
      for (const language of ['en', 'ko']) {
        await settingsChoice(language);
        await resize(760, 560);
        await openView('pomodoro');
        await main.screenshot(`large-pomodoro-${font}-${language}-760x560`);
        const r = await main.evaluate(`(() => {
          const view = document.querySelector('.pomodoro .view');
          const box = view.getBoundingClientRect();
          const count = document.querySelector('.pomodoro .session-count').getBoundingClientRect();
          const dots = document.querySelector('.pomodoro .session-dots').getBoundingClientRect();
          return { scroll: view.scrollHeight - view.clientHeight, bottom: box.bottom, count: count.bottom, dots: dots.bottom };
        })()`);
        const where = `${font} font, ${language}`;
        assert.ok(r.scroll <= 0, `the view does not scroll (${r.scroll} px, ${where})`);
        assert.ok(r.dots <= r.bottom && r.count <= r.bottom, `dots and count above the fold at ${r.bottom} (${r.dots}, ${r.count}, ${where})`);
      }
    }
    await settingsChoice('large');
  });
});
