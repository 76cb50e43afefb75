// Edits typed just before the program ends are stored: a note or diary text
// typed a moment before Quit, in whichever way the program is ended (the
// command, the tray's Quit, the installer's quit argument from a second
// start, a termination signal), is there after the next start, also when its
// save had failed and was waiting to be tried again. Text typed while its
// module is off, into a note, a new note whose create fails or a diary entry,
// is still there after a quit with the module still off: shown at the next
// start and stored then.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { call, click, desktopForFile, firstStart, focusAtEnd, makeHome, passWelcome, q, runOnce, startApp, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
const home = makeHome('quit-saves');
desktopForFile((made) => (desktop = made));

// Opens the note with this id, or a new one; answers its id with the caret at its end.
async function openNote(main, id) {
  await waitSel(main, '.dashboard .sidebar [data-view=notes]');
  await click(main, '.sidebar [data-view=notes]');
  await waitSel(main, '.notes-view .notes-list-pane');
  if (id) {
    await waitSel(main, `.notes-list .note-item[data-note-id="${id}"]`);
    await click(main, `.notes-list .note-item[data-note-id="${id}"] .note-item-btn`);
  } else {
    const before = await main.evaluate(`Array.from(document.querySelectorAll('.notes-list .note-item')).map((el) => el.dataset.noteId)`);
    await click(main, '.notes-add');
    id = await waitFor('the new note', () =>
      main.evaluate(`Array.from(document.querySelectorAll('.notes-list .note-item.active')).map((el) => el.dataset.noteId)
        .find((i) => !${JSON.stringify(before)}.includes(i)) ?? null`),
    );
  }
  await waitSel(main, '.rte-content');
  await focusAtEnd(main, '.rte-content');
  return id;
}

async function openTodaysDiary(main) {
  await waitSel(main, '.dashboard .sidebar [data-view=diary]');
  await click(main, '.sidebar [data-view=diary]');
  await waitSel(main, '.diary-grid');
  const today = await main.evaluate(
    `(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) })()`,
  );
  await click(main, `.diary-cell[data-date="${today}"]`);
  await waitSel(main, '.diary-editor [contenteditable="true"]');
  await focusAtEnd(main, '.diary-editor [contenteditable="true"]');
  return today;
}

// The tray icon is the program's small window in the tray host; its menu's
// last item is Quit.
function trayQuit() {
  const env = { ...process.env, ...desktop.env };
  const xdo = (...args) => execFileSync('xdotool', args, { env }).toString().trim();
  const icon = xdo('search', '--onlyvisible', '--class', 'corvane')
    .split('\n')
    .map((id) => ({ id, geometry: xdo('getwindowgeometry', id) }))
    .find((w) => /Geometry: (\d|1\d|2\d|3[0-2])x/.test(w.geometry));
  assert.ok(icon, 'the tray icon is shown');
  const [, x, y] = icon.geometry.match(/Position: (\d+),(\d+)/);
  const before = new Set(xdo('search', '--onlyvisible', '--class', 'corvane').split('\n'));
  xdo('mousemove', String(+x + 8), String(+y + 8), 'click', '3');
  return waitFor('the tray menu', () => {
    const menu = xdo('search', '--onlyvisible', '--class', 'corvane').split('\n').find((id) => !before.has(id));
    if (!menu) return false;
    xdo('key', 'Up', 'Return');
    return true;
  }, { interval: 50, timeout: 10000 });
}

// The store's retry after a failed save waits a second; a quit in that
// second finds the edit not yet stored.
async function failNextSave(main, module, typeIt) {
  await main.invoke('corvane_disable_module', { id: module });
  await typeIt();
  await waitFor('the failed save', () =>
    main.evaluate(`window.__corvaneDiag.recentRpcs().some((r) => !r.ok && r.method.startsWith(${q(module)}))`),
  );
  await main.invoke('corvane_enable_module', { id: module });
}

const unsavedShown = (main, sel) => main.evaluate(`document.querySelector(${q(sel)})?.textContent ?? null`);

async function started() {
  const app = await startApp({ desktop, home });
  const main = await app.page('main');
  return { app, main };
}

describe('edits typed just before the program ends', () => {
  test('are stored whichever way the program is ended', async () => {
    let { app, main } = await started();
    await firstStart(main);

    // The quit command, sent right behind the keystrokes.
    const noteId = await openNote(main);
    await main.client.Input.insertText({ text: 'typed-before-quit-command' });
    await main.call('corvane_quit').catch(() => {});
    assert.equal((await app.waitExit()).code, 0, app.output);
    ({ app, main } = await started());
    let stored = (await call(main, 'corvane.notes.list')).find((n) => n.id === noteId);
    assert.match(stored?.content ?? '', /typed-before-quit-command/);

    // A termination signal while the last save waits for its retry.
    await passWelcome(main);
    await openNote(main, noteId);
    await failNextSave(main, 'corvane.notes', () => main.client.Input.insertText({ text: ' typed-before-sigterm' }));
    app.child.kill('SIGTERM');
    assert.equal((await app.waitExit()).code, 0, app.output);
    ({ app, main } = await started());
    stored = (await call(main, 'corvane.notes.list')).find((n) => n.id === noteId);
    assert.match(stored?.content ?? '', /typed-before-quit-command typed-before-sigterm/);

    // The installer's quit argument, handed over by a second start, while the save waits for its retry.
    await passWelcome(main);
    await openNote(main, noteId);
    await failNextSave(main, 'corvane.notes', () => main.client.Input.insertText({ text: ' typed-before-installer' }));
    const second = await runOnce({ desktop, home, args: ['--corvane-installer-quit'] });
    assert.equal(second.code, 0, second.output);
    assert.equal((await app.waitExit()).code, 0, app.output);
    ({ app, main } = await started());
    stored = (await call(main, 'corvane.notes.list')).find((n) => n.id === noteId);
    assert.match(stored?.content ?? '', /typed-before-sigterm typed-before-installer/);

    // The tray's Quit, right behind a diary entry's keystrokes.
    await passWelcome(main);
    const date = await openTodaysDiary(main);
    await main.client.Input.insertText({ text: 'diary-before-tray-quit' });
    await trayQuit();
    assert.equal((await app.waitExit()).code, 0, app.output);
    ({ app, main } = await started());
    const entry = await call(main, 'corvane.diary.get', { date });
    assert.match(entry?.content ?? '', /diary-before-tray-quit/);
    assert.equal((await app.quit()).code, 0);
  });

  test('what was typed while its module was off survives a quit, and is shown and stored at the next start', async () => {
    const home = makeHome('quit-while-off');
    let app = await startApp({ desktop, home });
    let main = await app.page('main');
    await firstStart(main);

    // A stored note, edited while the notes module is off.
    const editedId = await openNote(main);
    await main.client.Input.insertText({ text: 'stored-first' });
    await waitFor('the first text stored', async () =>
      /stored-first/.test((await call(main, 'corvane.notes.list')).find((n) => n.id === editedId)?.content ?? ''));
    await main.invoke('corvane_disable_module', { id: 'corvane.notes' });
    await main.client.Input.insertText({ text: ' typed-while-off' });
    await waitFor('the edit not saved', async () => (await unsavedShown(main, '.notes-unsaved')) === 'Not saved yet · retrying');

    // A new note whose create fails keeps what is typed into it.
    const newId = await openNote(main);
    await main.client.Input.insertText({ text: 'new-note-while-off' });
    await waitFor('the new note not saved', async () => (await unsavedShown(main, '.notes-unsaved')) === 'Not saved yet · retrying');
    assert.match((await main.evaluate(`document.querySelector('.rte-content')?.textContent ?? ''`)), /new-note-while-off/);

    // A diary entry typed while the diary is off.
    await main.invoke('corvane_disable_module', { id: 'corvane.diary' });
    const date = await openTodaysDiary(main);
    await main.client.Input.insertText({ text: 'diary-while-off' });
    await waitFor('the entry not saved', async () => (await unsavedShown(main, '.diary-unsaved')) === 'Not saved yet · retrying');

    // Quit from the tray with both modules still off.
    await trayQuit();
    assert.equal((await app.waitExit()).code, 0, app.output);

    app = await startApp({ desktop, home });
    main = await app.page('main');
    await passWelcome(main);
    const stored = async () => {
      const notes = await call(main, 'corvane.notes.list');
      return {
        edited: notes.find((n) => n.id === editedId)?.content ?? '',
        created: notes.find((n) => n.id === newId)?.content ?? null,
        diary: (await call(main, 'corvane.diary.get', { date }))?.content ?? '',
      };
    };
    await waitFor('every kept save stored', async () => {
      const now = await stored();
      return /stored-first typed-while-off/.test(now.edited) && /new-note-while-off/.test(now.created ?? '') && /diary-while-off/.test(now.diary);
    });
    await openNote(main, editedId);
    assert.match(await main.evaluate(`document.querySelector('.rte-content')?.textContent ?? ''`), /stored-first typed-while-off/);
    await openNote(main, newId);
    assert.match(await main.evaluate(`document.querySelector('.rte-content')?.textContent ?? ''`), /new-note-while-off/);
    assert.equal(await unsavedShown(main, '.notes-unsaved'), null);
    await openTodaysDiary(main);
    assert.match(await main.evaluate(`document.querySelector('.diary-editor [contenteditable="true"]')?.textContent ?? ''`), /diary-while-off/);
    // Nothing is kept any more once it is stored: the next start sends nothing again.
    assert.deepEqual(
      await main.evaluate(`[localStorage.getItem('corvane-unsaved-notes'), localStorage.getItem('corvane-unsaved-diary')]`),
      [null, null],
    );
    assert.equal((await app.quit()).code, 0);
  });
});
