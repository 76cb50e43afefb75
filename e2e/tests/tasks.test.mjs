// The tasks view end to end in the real window: a task typed into the add
// field lands in the todo module, ticking it is stored, a deletion comes back
// with the undo button, and the list survives a restart of the program. Then
// the confirm questions of the tasks, calendar, notes and diary views: each
// takes the focus, Escape or a click on its backdrop cancels it, and the focus
// goes back to the button that asked.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, desktopForFile, exists, firstStart, makeHome, passWelcome, q, sleep, startApp, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

// The rows of the shown day as the user sees them.
const rows = (page) =>
  page.evaluate(`Array.from(document.querySelectorAll('.task-items .task-item')).map((r) => ({
    title: r.querySelector('.task-title')?.textContent ?? '',
    completed: r.classList.contains('completed'),
    checked: r.querySelector('.task-checkbox')?.classList.contains('on') ?? false,
  }))`);
const row = async (page, title) => (await rows(page)).find((r) => r.title === title);
// A failed store call shows an error toast; none is expected here.
const errorToasts = (page) => page.evaluate(`Array.from(document.querySelectorAll('.toast-error')).map((t) => t.textContent)`);

// The stored tasks, read through the same bridge call the page's store uses.
const stored = (page) => page.invoke('corvane_call', { method: 'corvane.todo.list', params: {} });
const storedTask = async (page, title) => (await stored(page)).find((t) => t.title === title);

// A button inside the row of one title (the row's actions show on hover, a click needs no hover).
const clickInRow = (page, title, sel) =>
  page.evaluate(`(() => {
    const r = Array.from(document.querySelectorAll('.task-items .task-item')).find((x) => x.querySelector('.task-title')?.textContent === ${q(title)});
    const el = r?.querySelector(${q(sel)});
    if (!el) throw new Error('no ' + ${q(sel)} + ' in the row of ' + ${q(title)});
    el.click();
    return true;
  })()`);

// Types into the add field with real input events and presses Enter.
async function typeTask(page, title) {
  await page.evaluate(`(() => { const el = document.querySelector('.task-input'); el.focus(); return document.activeElement === el })()`);
  await page.client.Input.insertText({ text: title });
  await waitFor('the typed title in the add field', () => page.evaluate(`document.querySelector('.task-input').value === ${q(title)}`));
  const enter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
  await page.client.Input.dispatchKeyEvent({ type: 'keyDown', text: '\r', ...enter });
  await page.client.Input.dispatchKeyEvent({ type: 'keyUp', ...enter });
}

async function openTasks(main) {
  await waitSel(main, '.dashboard .sidebar [data-view=tasks]');
  await click(main, '.sidebar [data-view=tasks]');
  await waitSel(main, '.task-list .task-add-bar .task-input');
}

describe('tasks view', () => {
  const home = makeHome('tasks');
  let app;
  let main;
  after(async () => {
    if (app?.running) await app.kill();
  });

  const first = 'Water the plants';
  const others = ['Call the bank about the card', 'Draft the quarterly report'];

  test('a typed task is added, stored, ticked done and comes back after delete and undo', async () => {
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await firstStart(main);
    await openTasks(main);

    await typeTask(main, first);
    await waitFor('the new row', async () => (await row(main, first)) !== undefined);
    assert.equal(await main.evaluate(`document.querySelector('.task-input').value`), '', 'the add field empties after adding');
    assert.deepEqual(await row(main, first), { title: first, completed: false, checked: false });
    const created = await waitFor('the task in the todo module', () => storedTask(main, first));
    assert.equal(created.completed, false);
    assert.match(created.date, /^\d{4}-\d{2}-\d{2}$/);

    // Blank titles add nothing.
    const countBefore = (await stored(main)).length;
    await typeTask(main, '   ');
    await main.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
    assert.equal(await main.evaluate(`document.querySelector('.task-input').value`), '   ', 'a blank title stays in the field');
    assert.equal((await rows(main)).length, 1);
    assert.equal((await stored(main)).length, countBefore);
    await main.evaluate(`(() => {
      const el = document.querySelector('.task-input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '');
      el.dispatchEvent(new Event('input', { bubbles: true }));
    })()`);

    await clickInRow(main, first, '.task-checkbox');
    await waitFor('the row ticked', async () => (await row(main, first))?.checked === true);
    assert.equal((await row(main, first)).completed, true);
    await waitFor('the completion stored', async () => (await storedTask(main, first))?.completed === true);

    await clickInRow(main, first, '.task-delete');
    await waitSel(main, '.task-modal .btn-delete');
    await click(main, '.task-modal .btn-delete');
    await waitFor('the row gone', async () => (await row(main, first)) === undefined);
    await waitFor('the task gone from the module', async () => (await storedTask(main, first)) === undefined);
    await waitSel(main, '.undo-snackbar .undo-btn');
    await click(main, '.undo-snackbar .undo-btn');
    await waitFor('the row back', async () => (await row(main, first)) !== undefined);
    assert.equal(await exists(main, '.undo-snackbar'), false, 'undo hides the snackbar');
    const restored = await waitFor('the task back in the module', () => storedTask(main, first));
    assert.deepEqual(restored, { ...created, completed: true }, 'undo brings back the task as it was deleted');
    assert.deepEqual(await row(main, first), { title: first, completed: true, checked: true });
    assert.deepEqual(await errorToasts(main), []);
  });

  test('a few tasks in the window', async () => {
    for (const title of others) {
      await typeTask(main, title);
      await waitFor(`the row of ${title}`, async () => (await row(main, title)) !== undefined);
    }
    await waitFor('all tasks stored', async () => {
      const titles = (await stored(main)).map((t) => t.title);
      return [first, ...others].every((t) => titles.includes(t));
    });
    // Completed entries go last.
    const shown = (await rows(main)).map((r) => r.title);
    assert.ok(shown.indexOf(first) > shown.indexOf(others[0]) && shown.indexOf(first) > shown.indexOf(others[1]), shown.join(' | '));
    assert.match(await main.evaluate(`document.querySelector('.task-counts').textContent`), /\b2 open · 1 done\b/);
    await main.evaluate('document.fonts.ready.then(() => true)');
    assert.deepEqual(await errorToasts(main), []);
    await main.screenshot('tasks-view');
  });

  test("a row's colour menu shows whole past the row, which keeps out-of-sight rows unpainted", async () => {
    await clickInRow(main, others[0], '.task-color-dot');
    await waitSel(main, '.color-palette');
    // The menu's lowest swatch lies below its row; a row that clipped its
    // painting would hide it from the pointer.
    const hit = await main.evaluate(`(() => {
      const row = document.querySelector('.color-palette').closest('.task-item').getBoundingClientRect();
      const last = [...document.querySelectorAll('.color-palette button')].at(-1);
      const r = last.getBoundingClientRect();
      const x = r.x + r.width / 2;
      const y = r.y + r.height / 2;
      return { below: y > row.bottom, reached: last.contains(document.elementFromPoint(x, y)) };
    })()`);
    assert.deepEqual(hit, { below: true, reached: true });
    await main.evaluate(`document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })), true`);
    await waitFor('the menu closed', async () => !(await exists(main, '.color-palette')));
  });

  test('the tasks and their completion are still there after a restart', async () => {
    const before = await stored(main);
    const exit = await app.quit();
    assert.equal(exit.code, 0, `orderly exit:\n${app.output}`);

    app = await startApp({ desktop, home });
    main = await app.page('main');
    await passWelcome(main);
    await openTasks(main);
    assert.equal(await exists(main, '.setup-wizard'), false, 'no setup after a restart');
    // A restart just past midnight opens on the new day; the tasks are on the day before.
    const dated = before.find((t) => t.title === first).date;
    const today = await main.evaluate(`(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) })()`);
    if (today !== dated) await click(main, '.task-date-nav [aria-label="previous day"]');
    await waitFor('the rows after the restart', async () => (await rows(main)).length >= 3);
    assert.deepEqual(await row(main, first), { title: first, completed: true, checked: true });
    for (const title of others) assert.deepEqual(await row(main, title), { title, completed: false, checked: false });
    assert.deepEqual(await stored(main), before);
    await app.quit();
  });
});

// A day of a couple of hundred entries builds only the rows near the view;
// the rest of the list must still read, scroll, take the focus and keep an
// open menu as if every row were there.
describe('a long day', () => {
  const home = makeHome('long-day');
  const COUNT = 200;
  let app;
  let main;
  before(async () => {
    app = await startApp({ desktop, home });
    main = await app.page('main');
    const date = await main.evaluate(`(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) })()`);
    // Rows of one, two and three lines, so the rows left out are not all of one height.
    const tasks = Array.from({ length: COUNT }, (_, i) => ({
      id: `long-${i}`,
      title: i % 7 === 3 ? `Entry ${i} with a title long enough to wrap onto a second line of the list at the window's default width` : `Entry ${i}`,
      completed: false,
      priority: 'medium',
      date,
      ...(i % 5 === 1 ? { description: `Notes of entry ${i}` } : {}),
    }));
    const r = await main.invoke('corvane_call', { method: 'corvane.todo.import_from_localstorage', params: { json: { state: { tasks } } } });
    assert.equal(r.tasks_imported, COUNT);
    await main.evaluate('location.reload(), true');
    await sleep(500);
    await firstStart(main);
    await openTasks(main);
    await waitFor('the rows', () => main.evaluate(`document.querySelectorAll('.task-items .task-item').length > 0`));
    await main.evaluate('document.fonts.ready.then(() => true)');
  });
  after(async () => {
    if (app?.running) await app.kill();
  });

  const scrollTo = (top) =>
    main.evaluate(`(async () => {
      const view = document.querySelector('.task-list .view');
      view.scrollTop = ${top};
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return view.scrollTop;
    })()`);
  // The rows showing in the view below the add bar, by their place in the
  // list, and how often a probe down the middle of the view met the room that
  // stands in for rows not built, or nothing of the list.
  const inView = () =>
    main.evaluate(`(() => {
      const view = document.querySelector('.task-list .view').getBoundingClientRect();
      const bar = document.querySelector('.task-add-bar').getBoundingClientRect();
      const list = document.querySelector('.task-items').getBoundingClientRect();
      const shown = [...document.querySelectorAll('.task-items .task-item')]
        .filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > Math.max(bar.bottom, view.top) && b.top < view.bottom; })
        .map((r) => ({ at: Number(r.getAttribute('aria-posinset')), title: r.querySelector('.task-title').textContent }));
      let holes = 0;
      const x = list.left + list.width / 2;
      for (let y = Math.max(bar.bottom, list.top) + 2; y < Math.min(view.bottom, list.bottom) - 2; y += 6) {
        const hit = document.elementFromPoint(x, y);
        if (!hit?.closest('.task-items') || hit.closest('.task-items-gap')) holes++;
      }
      return { shown, holes };
    })()`);

  test('scrolled from the top to the end, every entry shows in its place with no hole in the view, and the list is as tall as its rows', async () => {
    const built = await main.evaluate(`document.querySelectorAll('.task-items .task-item').length`);
    assert.ok(built < COUNT / 2, `${built} of ${COUNT} rows built at the top`);
    assert.deepEqual(
      await main.evaluate(`[...new Set([...document.querySelectorAll('.task-items .task-item')].map((r) => r.getAttribute('aria-setsize')))]`),
      [String(COUNT)],
      'each row tells its place among all the entries',
    );
    const seen = new Map();
    const height = await main.evaluate(`document.querySelector('.task-list .view').clientHeight`);
    for (let top = 0, last = -1; ; top += Math.round(height * 0.6)) {
      const at = await scrollTo(top);
      // A frame or two may go by while a change of the list is drawn; a hole that stays is a fault.
      let { shown, holes } = await inView();
      for (let i = 0; i < 10 && holes > 0; i++) {
        await sleep(100);
        ({ shown, holes } = await inView());
      }
      assert.equal(holes, 0, `no hole in the view at ${at}px`);
      assert.ok(shown.length > 0, `rows in the view at ${at}px`);
      shown.forEach((r, i) => assert.equal(r.at, shown[0].at + i, `rows in order at ${at}px`));
      for (const r of shown) seen.set(r.at, r.title);
      if (at === last) break;
      last = at;
    }
    const expected = Array.from({ length: COUNT }, (_, i) => (i % 7 === 3 ? `Entry ${i} with a title long enough to wrap onto a second line of the list at the window's default width` : `Entry ${i}`));
    assert.deepEqual([...seen.keys()].sort((a, b) => a - b), expected.map((_, i) => i + 1), 'every entry came into the view');
    assert.deepEqual([...seen.entries()].sort((a, b) => a[0] - b[0]).map(([, title]) => title), expected);
    // At the end, the last row ends where the list ends: the gaps above took the rows' real room.
    const ends = await main.evaluate(`(() => {
      const rows = document.querySelectorAll('.task-items .task-item');
      return [rows[rows.length - 1].getBoundingClientRect().bottom, document.querySelector('.task-items').getBoundingClientRect().bottom];
    })()`);
    assert.ok(Math.abs(ends[0] - ends[1]) < 1, `the last row ends the list (${ends})`);
    await scrollTo(0);
  });

  test('Tab walks from the add bar down the rows past those first built, and Shift+Tab back', async () => {
    await scrollTo(0);
    await main.evaluate(`document.querySelector('.task-add-bar .btn-primary').focus(), true`);
    const press = async (shift) => {
      const key = { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9, nativeVirtualKeyCode: 9, modifiers: shift ? 8 : 0 };
      await main.client.Input.dispatchKeyEvent({ type: 'keyDown', ...key });
      await main.client.Input.dispatchKeyEvent({ type: 'keyUp', ...key });
      return main.evaluate(`(() => {
        const el = document.activeElement;
        const row = el?.closest('.task-item');
        return row ? Number(row.getAttribute('aria-posinset')) + ':' + el.className.split(' ')[0] : el?.className ?? '';
      })()`);
    };
    const stops = ['check', 'task-color-dot', 'task-edit', 'task-delete'];
    const firstBuilt = await main.evaluate(`document.querySelectorAll('.task-items .task-item').length`);
    const rows = firstBuilt + 15;
    const forward = [];
    for (let i = 0; i < rows * stops.length; i++) forward.push(await press(false));
    assert.deepEqual(forward, Array.from({ length: rows * stops.length }, (_, i) => `${Math.floor(i / stops.length) + 1}:${stops[i % stops.length]}`));
    const back = [];
    for (let i = 0; i < 6; i++) back.push(await press(true));
    assert.deepEqual(back, [`${rows}:task-edit`, `${rows}:task-color-dot`, `${rows}:check`, `${rows - 1}:task-delete`, `${rows - 1}:task-edit`, `${rows - 1}:task-color-dot`]);
    const focused = await main.evaluate(`(() => { const r = document.activeElement.getBoundingClientRect(), v = document.querySelector('.task-list .view').getBoundingClientRect(); return r.top >= v.top && r.bottom <= v.bottom })()`);
    assert.ok(focused, 'the focused button is scrolled into the view');
    // With the list scrolled far from the focus, Tab and Shift+Tab still go on to the next and the previous row.
    assert.deepEqual([await press(false), await press(false)], [`${rows - 1}:task-edit`, `${rows - 1}:task-delete`]);
    await scrollTo(1e6);
    assert.equal(await press(false), `${rows}:check`, 'Tab from a row scrolled out of sight');
    await scrollTo(1e6);
    assert.equal(await press(true), `${rows - 1}:task-delete`, 'Shift+Tab from a row scrolled out of sight');
    await main.evaluate(`document.activeElement.blur(), true`);
  });

  test("a row's open colour menu stays open while the list is scrolled away and back", async () => {
    await scrollTo(0);
    await main.evaluate(`document.querySelectorAll('.task-items .task-item')[2].querySelector('.task-color-dot').click(), true`);
    await waitSel(main, '.color-palette');
    await scrollTo(1e6);
    assert.equal(await main.evaluate(`document.querySelector('.color-palette')?.closest('.task-item').getAttribute('aria-posinset')`), '3');
    assert.equal(await main.evaluate(`document.querySelectorAll('.task-items .task-item').length < ${COUNT} / 2`), true);
    await scrollTo(0);
    await main.evaluate(`[...document.querySelectorAll('.color-palette .color-swatch')][1].click(), true`);
    await waitFor('the colour stored', async () => {
      const list = await main.invoke('corvane_call', { method: 'corvane.todo.list', params: {} });
      return list.find((t) => t.id === 'long-2')?.color;
    });
    assert.equal(await exists(main, '.color-palette'), false, 'the choice closes the menu');
  });
});

// A real pointer click at a point of the window.
async function pointerAt(page, { x, y }) {
  await page.client.Input.dispatchMouseEvent({ type: 'mouseMoved', x, y });
  await page.client.Input.dispatchMouseEvent({ type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
  await page.client.Input.dispatchMouseEvent({ type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
}

// A real pointer click in the middle of an element, after resting on `hover`
// first where the element shows only under the pointer.
async function pointerClick(page, sel, hover) {
  const centre = (s) =>
    page.evaluate(`(() => {
      const r = document.querySelector(${q(s)})?.getBoundingClientRect();
      return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    })()`);
  if (hover) {
    const h = await waitFor(`${hover} on screen`, () => centre(hover));
    await page.client.Input.dispatchMouseEvent({ type: 'mouseMoved', ...h });
  }
  await pointerAt(page, await waitFor(`${sel} on screen`, () => centre(sel)));
}

const dialogOpen = (page) => exists(page, '[role=dialog][aria-modal=true]');

describe('confirm questions', () => {
  const home = makeHome('confirm');
  const password = 'tidal-lantern-3';
  let app;
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('each takes the focus, Escape or its backdrop cancels it, and the focus goes back to its button', async () => {
    app = await startApp({ desktop, home });
    const main = await app.page('main');
    await firstStart(main);
    await waitSel(main, '.dashboard .sidebar');
    const call = (method, params = {}) => main.invoke('corvane_call', { method, params });
    const date = await main.evaluate(`(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) })()`);
    const stamp = new Date().toISOString();
    const note = (id) => ({ id, title: `Note ${id}`, content: '<p>text</p>', folderId: null, starred: false, pinned: false, tags: [], deleted: false, deletedAt: null, createdAt: stamp, updatedAt: stamp });
    await call('corvane.todo.create', { id: 'asked-task', title: 'Renew the passport', completed: false, priority: 'medium', date });
    await call('corvane.notes.create', note('asked-note'));
    await call('corvane.notes.create', note('asked-trashed'));
    await call('corvane.notes.delete', { id: 'asked-trashed', permanent: false });
    await call('corvane.diary.set_password', { password });
    // The page's stores read the module data when the page loads.
    await main.evaluate('location.reload(), true');
    await sleep(500);
    await passWelcome(main);
    await waitSel(main, '.dashboard .sidebar');

    const taskKept = async () => (await call('corvane.todo.list')).some((t) => t.id === 'asked-task');
    const notes = async () => Object.fromEntries((await call('corvane.notes.list')).map((n) => [n.id, n.deleted]));
    const unlockDiary = async () => {
      await sleep(300);
      if (!(await exists(main, '.diary-lock-card .diary-pw input'))) return;
      await main.evaluate(`document.querySelector('.diary-lock-card .diary-pw input').focus(), true`);
      await main.client.Input.insertText({ text: password });
      await main.client.Input.dispatchKeyEvent({ type: 'keyDown', key: 'Enter', code: 'Enter', text: '\r', windowsVirtualKeyCode: 13 });
      await main.client.Input.dispatchKeyEvent({ type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
      await waitSel(main, '.main.diary .toolbar');
    };
    const QUESTIONS = [
      { name: 'task delete', view: 'tasks', opener: '.task-item .task-delete', hover: '.task-item', kept: taskKept },
      // The day panel shows a row's actions only under the pointer, which the
      // backdrop takes: that button may still be hidden when the question
      // closes, and the focus then stays on the page.
      { name: 'calendar delete', view: 'calendar', opener: '.day-modal-delete', hover: '.day-event', kept: taskKept, openerHidden: true },
      { name: 'note delete', view: 'notes', opener: '.note-item[data-note-id=asked-note] .note-item-del', hover: '.note-item[data-note-id=asked-note]', kept: async () => (await notes())['asked-note'] === false },
      {
        name: 'empty trash',
        view: 'notes',
        before: [() => click(main, '.notes-list-head .scopebtn'), () => waitSel(main, '.menupop'), () => click(main, '.menupop > button.menu-item:last-child')],
        opener: '.notes-empty-trash',
        kept: async () => (await notes())['asked-trashed'] === true,
      },
      {
        name: 'password removal',
        view: 'diary',
        before: [unlockDiary, () => click(main, '.main.diary .toolbar > .ctl:last-child')],
        opener: '.diary-security .btn-danger',
        kept: async () => (await call('corvane.diary.has_password')).has_password === true,
      },
    ];
    const escape = async () => {
      await main.client.Input.dispatchKeyEvent({ type: 'rawKeyDown', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
      await main.client.Input.dispatchKeyEvent({ type: 'keyUp', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
    };
    // The window's corner, over the sidebar, is backdrop for every question.
    const backdrop = () => pointerAt(main, { x: 4, y: 4 });

    for (const question of QUESTIONS) {
      for (const [how, cancel] of [['Escape', escape], ['the backdrop', backdrop]]) {
        const where = `${question.name}, cancelled by ${how}`;
        // Through another view, so that each round starts from the view's first state.
        await click(main, '.sidebar [data-view=settings]');
        await click(main, `.sidebar [data-view=${question.view}]`);
        await sleep(250);
        for (const step of question.before ?? []) await step();
        await pointerClick(main, question.opener, question.hover);
        await waitFor(`${where}: the question`, () => dialogOpen(main), { timeout: 5000 });
        const focus = await main.evaluate(`(() => {
          const dialog = document.querySelector('[role=dialog][aria-modal=true]');
          const f = document.activeElement;
          return { inside: dialog.contains(f), text: f.textContent.trim() };
        })()`);
        assert.deepEqual(focus, { inside: true, text: 'Cancel' }, `${where}: the focus on the cancel button`);
        await cancel();
        await waitFor(`${where}: the question gone`, async () => !(await dialogOpen(main)), { timeout: 5000 });
        const opener = `document.querySelector(${q(question.opener)})`;
        const back = question.openerHidden ? `[${opener}, document.body].includes(document.activeElement)` : `document.activeElement === ${opener}`;
        const focusBack = await waitFor(`${where}: the focus back`, () => main.evaluate(back), { timeout: 2000 }).catch(() => false);
        assert.equal(focusBack, true, `${where}: the focus back on its button, or on the page, not on ${await main.evaluate(
          `(document.activeElement?.tagName ?? '') + '.' + (document.activeElement?.className ?? '')`)}`);
        assert.equal(await question.kept(), true, `${where}: nothing changed`);
      }
    }
    assert.deepEqual(await errorToasts(main), []);
    await app.quit();
  });
});
