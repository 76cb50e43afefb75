// Saves that failed while a module was briefly off: a diary entry typed then
// keeps its text, says it is not saved yet and is stored once the module is
// back; so does a 200 KB paste into a long note, whose text comes back
// exactly after reopening the note and after a restart, as does text typed
// into it, which opening the note never writes back; a note edit whose retry is still waiting when a backup is restored
// is named in the restore question and is never written over the restored
// note, before the reload or after it.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { call, click, desktopForFile, firstStart, focusAtEnd, makeHome, passWelcome, q, sleep, startApp, text, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

const failedCalls = (main, module) =>
  main.evaluate(`window.__corvaneDiag.recentRpcs().filter((r) => !r.ok && r.method.startsWith(${q(module)})).length`);

// Types while the module is off, until the page has seen `failures` of its saves fail.
async function typeWhileOff(main, module, typed, failures = 1) {
  const before = await failedCalls(main, module);
  await main.invoke('corvane_disable_module', { id: module });
  await main.client.Input.insertText({ text: typed });
  await waitFor(`${failures} failed saves`, async () => (await failedCalls(main, module)) >= before + failures, { timeout: 20000 });
}

async function openNote(main, id) {
  await waitSel(main, '.dashboard .sidebar [data-view=notes]');
  await click(main, '.sidebar [data-view=notes]');
  await waitSel(main, `.notes-list .note-item[data-note-id="${id}"]`);
  await click(main, `.notes-list .note-item[data-note-id="${id}"] .note-item-btn`);
  await waitSel(main, '.rte-content');
}

async function openDiaryDate(main, date) {
  await waitSel(main, '.dashboard .sidebar [data-view=diary]');
  await click(main, '.sidebar [data-view=diary]');
  await waitSel(main, `.diary-cell[data-date="${date}"]`);
  await click(main, `.diary-cell[data-date="${date}"]`);
  await waitSel(main, '.diary-editor [contenteditable="true"]');
}

async function restarted(app, home) {
  assert.equal((await app.quit()).code, 0, app.output);
  const next = await startApp({ desktop, home });
  const main = await next.page('main');
  await passWelcome(main);
  return { app: next, main };
}

describe('saves that failed while a module was off', () => {
  let app;
  after(async () => {
    if (app?.running) await app.kill();
  });

  // A first start in a fresh home with a note of `content` and a short other
  // note stored, which the page reads as it loads again; answers the home, the
  // page and the two notes.
  async function startWithNote(homeName, { id, title, otherId }, content) {
    const home = makeHome(homeName);
    app = await startApp({ desktop, home });
    const main = await app.page('main');
    await firstStart(main);
    const stamp = new Date().toISOString();
    const note = { id, title, content, folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: stamp, updatedAt: stamp };
    const other = { ...note, id: otherId, title: 'Other', content: '<p>other</p>' };
    for (const n of [note, other]) await call(main, 'corvane.notes.create', n);
    await main.evaluate('location.reload(), true');
    await sleep(300);
    await passWelcome(main);
    return { home, main, note, other };
  }

  test('a diary entry typed while the diary was off keeps its text and is stored once it is back', async () => {
    const home = makeHome('diary-failed-save');
    app = await startApp({ desktop, home });
    let main = await app.page('main');
    await firstStart(main);
    const today = await main.evaluate(
      `(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) })()`,
    );
    await openDiaryDate(main, today);
    await focusAtEnd(main, '.diary-editor [contenteditable="true"]');
    await typeWhileOff(main, 'corvane.diary', 'typed while the diary was off');
    await waitSel(main, '.diary-unsaved');
    // Leaving the date keeps the text on the page; the diary comes back and the save goes through.
    await click(main, '.diary .toolbar .ctl[aria-label="Back"]');
    await main.invoke('corvane_enable_module', { id: 'corvane.diary' });
    await waitFor('the entry stored', async () => /typed while the diary was off/.test((await call(main, 'corvane.diary.get', { date: today }))?.content ?? ''));
    await openDiaryDate(main, today);
    assert.match((await text(main, '.diary-editor [contenteditable="true"]')) ?? '', /typed while the diary was off/);
    assert.equal(await text(main, '.diary-unsaved'), null);

    ({ app, main } = await restarted(app, home));
    assert.match((await call(main, 'corvane.diary.get', { date: today }))?.content ?? '', /typed while the diary was off/);
    await openDiaryDate(main, today);
    assert.match((await text(main, '.diary-editor [contenteditable="true"]')) ?? '', /typed while the diary was off/);
    assert.equal((await app.quit()).code, 0);
  });

  test('a large paste into a long note while the notes were off is stored whole once they are back, and comes back exactly', async () => {
    let content = '';
    for (let i = 0; content.length < 200_000; i++) content += `<p>Line ${i}: some <strong>bold</strong> and <mark>marked</mark> words.</p>`;
    const started = await startWithNote('paste-failed-save', { id: 'long-note', title: 'Long', otherId: 'other-note' }, content);
    const { home, note, other } = started;
    let { main } = started;
    await openNote(main, note.id);
    await focusAtEnd(main, '.rte-content');
    let pasted = '';
    for (let i = 0; pasted.length < 200_000; i++) pasted += `pasted ${i}:  two spaces & <angle> ${i % 7 === 0 ? '\n' : ''}\n`;

    // The editor's own text, once every block is drawn, and the same text read from its document; a
    // space the stored HTML keeps as a no-break space is a space.
    const shown = () =>
      waitFor('the note drawn whole', () =>
        main.evaluate(`(() => {
          const el = document.querySelector('.rte-content');
          if (!el || el.querySelector('[data-undrawn]')) return null;
          const doc = el.editor.state.doc;
          return { drawn: el.textContent.replace(/\\u00a0/g, ' '), text: doc.textBetween(0, doc.content.size, '\\n').replace(/\\u00a0/g, ' ') };
        })()`),
      { timeout: 30000 });
    const before = await failedCalls(main, 'corvane.notes');
    await main.invoke('corvane_disable_module', { id: 'corvane.notes' });
    await main.evaluate(`(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', ${JSON.stringify(pasted)});
      document.querySelector('.rte-content').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      return true;
    })()`);
    await waitFor('the failed save', async () => (await failedCalls(main, 'corvane.notes')) > before, { timeout: 20000 });
    await waitSel(main, '.notes-unsaved');
    const afterPaste = await shown();
    assert.match(afterPaste.text, /marked words\.\npasted 0: {2}two spaces & <angle> ?\npasted 1:[^]*\npasted 3000: {2}two spaces & <angle> ?\npasted 3001:/);
    await main.invoke('corvane_enable_module', { id: 'corvane.notes' });
    const stored = async () => (await call(main, 'corvane.notes.get', { id: note.id }))?.content ?? '';
    await waitFor('the paste stored', async () => (await stored()).length > content.length + 150_000, { timeout: 30000 });
    await waitFor('the note saved', async () => (await text(main, '.notes-unsaved')) === null);
    const saved = await stored();

    await openNote(main, other.id);
    await waitFor('the other note shown', async () => (await text(main, '.rte-content')) === 'other');
    await openNote(main, note.id);
    assert.deepEqual(await shown(), afterPaste);

    ({ app, main } = await restarted(app, home));
    assert.equal(await stored(), saved);
    await openNote(main, note.id);
    assert.deepEqual(await shown(), afterPaste);
    assert.equal((await app.quit()).code, 0);
  }, { timeout: 240000 });

  test('text typed into a long note while the notes were off for a few seconds comes back exactly; opening the note writes nothing', async () => {
    // The editor's own markup of every kind, references and runs of spaces as it writes them.
    let content = '<h2>Long &amp; typed</h2>';
    for (let i = 0; content.length < 200_000; i++)
      content +=
        i % 50 === 7
          ? `<ul class="todo"><li data-checked="true"><p>done ${i}</p></li><li><p>open &gt; ${i}</p><ol><li><p>inner</p></li></ol></li></ul>`
          : i % 50 === 19
            ? `<blockquote><p>quoted <em>${i}</em><br>next&nbsp; line</p></blockquote><hr>`
            : `<p>Line ${i}: &nbsp; some <strong>bold</strong>, <mark>marked</mark> &amp; <code>code</code> words.</p>`;
    content += '<p>The end.</p>';
    const started = await startWithNote('typed-failed-save', { id: 'typed-note', title: 'Typed', otherId: 'other-typed' }, content);
    const { home, note, other } = started;
    let { main } = started;
    const stored = async () => (await call(main, 'corvane.notes.get', { id: note.id }))?.content ?? '';
    const updates = () => main.evaluate(`window.__corvaneDiag.recentRpcs().filter((r) => r.method === 'corvane.notes.update').length`);

    // Opened and left alone while every block is drawn: nothing is written.
    const shownText = () =>
      waitFor('the note drawn whole', () =>
        main.evaluate(`(() => {
          const el = document.querySelector('.rte-content');
          if (!el || el.querySelector('[data-undrawn]')) return null;
          const doc = el.editor.state.doc;
          const text = doc.textBetween(0, doc.content.size, '\\n');
          return el.textContent === doc.textContent ? text : null;
        })()`),
      { timeout: 30000 });
    await openNote(main, note.id);
    const opened = await shownText();
    assert.match(opened, /^Long & typed\nLine 0: \u00a0 some bold, marked & code words\./);
    await main.evaluate(`document.querySelector('.rte-content').focus(), true`);
    await sleep(600);
    await main.evaluate(`document.querySelector('.rte-content').blur(), true`);
    await sleep(600);
    assert.equal(await updates(), 0, 'opening the note wrote nothing');
    assert.equal(await stored(), content);

    // Typed at its end while the notes are off for three seconds.
    await focusAtEnd(main, '.rte-content');
    const typed = '  typed  while   off, then on ';
    const failed = await failedCalls(main, 'corvane.notes');
    await main.invoke('corvane_disable_module', { id: 'corvane.notes' });
    await main.client.Input.insertText({ text: typed.slice(0, 12) });
    await sleep(1500);
    await main.client.Input.insertText({ text: typed.slice(12) });
    await sleep(1500);
    await waitFor('the failed saves', async () => (await failedCalls(main, 'corvane.notes')) > failed, { timeout: 20000 });
    await waitSel(main, '.notes-unsaved');
    await main.invoke('corvane_enable_module', { id: 'corvane.notes' });
    await waitFor('the typing stored', async () => (await stored()).includes('then on'), { timeout: 30000 });
    await waitFor('the note saved', async () => (await text(main, '.notes-unsaved')) === null);
    const afterTyping = await shownText();
    // A typed space the editor keeps as a no-break space, to keep it shown, is a space.
    const spaces = (t) => t.replace(/\u00a0/g, ' ');
    // Typed where the caret was put, after the last block: a line of its own.
    assert.equal(spaces(afterTyping), `${spaces(opened)}\n${typed}`);
    const saved = await stored();
    assert.ok(saved.startsWith(content), 'the blocks before the typing are stored as they were');

    await openNote(main, other.id);
    await waitFor('the other note shown', async () => (await text(main, '.rte-content')) === 'other');
    await openNote(main, note.id);
    assert.equal(spaces(await shownText()), spaces(afterTyping));
    assert.equal(await stored(), saved);

    ({ app, main } = await restarted(app, home));
    assert.equal(await stored(), saved);
    await openNote(main, note.id);
    assert.equal(spaces(await shownText()), spaces(afterTyping));
    await sleep(600);
    assert.equal(await stored(), saved, 'opening the note again wrote nothing');
    assert.equal((await app.quit()).code, 0);
  }, { timeout: 240000 });

  test('a note edit waiting for its retry is not written over the restored note', async () => {
    const home = makeHome('restore-failed-save');
    app = await startApp({ desktop, home });
    let main = await app.page('main');
    await firstStart(main);
    const stamp = new Date().toISOString();
    const note = {
      id: 'restored-note', title: 'Plans', content: '<p>from the backup</p>', folderId: null, starred: false, pinned: false,
      tags: [], deleted: false, createdAt: stamp, updatedAt: stamp,
    };
    await call(main, 'corvane.notes.create', note);
    const file = path.join(home.root, 'notes_backup.json');
    const database = await main.invoke('corvane_export_backup');
    writeFileSync(file, JSON.stringify({ format: 'corvane-backup', formatVersion: 1, version: '0.9.0', exportDate: stamp, database, settings: null }));
    await main.evaluate('location.reload(), true');
    await sleep(300);
    await passWelcome(main);

    await openNote(main, note.id);
    await focusAtEnd(main, '.rte-content');
    // Three failures: the next retry waits ten seconds, past the restore's commit.
    await typeWhileOff(main, 'corvane.notes', ' typed before the restore', 3);
    await waitSel(main, '.notes-unsaved');

    await click(main, '.sidebar [data-view=settings]');
    await waitSel(main, '#import-file:not([disabled])');
    const { root } = await main.client.DOM.getDocument({ depth: 0 });
    const { nodeId } = await main.client.DOM.querySelector({ nodeId: root.nodeId, selector: '#import-file' });
    await main.client.DOM.setFileInputFiles({ nodeId, files: [file] });
    // The waiting save was sent before the question and failed again: the question says so.
    await waitSel(main, '.backup-dialog[data-kind=confirm-import] .backup-dialog-unsaved');
    await main.invoke('corvane_enable_module', { id: 'corvane.notes' });
    await click(main, '.backup-dialog button[type=submit]');
    await waitSel(main, '.backup-dialog[data-kind=restored]', 60000);

    // The question to reload stays open past every retry the edit had waiting.
    await sleep(11000);
    const stored = async () => (await call(main, 'corvane.notes.list')).find((n) => n.id === note.id)?.content;
    assert.equal(await stored(), note.content);
    await main.evaluate('(window.__beforeReload = true)');
    await click(main, '.backup-dialog button[type=submit]');
    await waitFor('the reloaded page', () => main.evaluate('window.__beforeReload !== true && document.readyState === "complete"'));
    await passWelcome(main);
    await openNote(main, note.id);
    await waitFor('the restored note shown', async () => (await text(main, '.rte-content')) === 'from the backup');
    await sleep(1500);
    assert.equal(await stored(), note.content);

    ({ app, main } = await restarted(app, home));
    assert.equal(await stored(), note.content);
    assert.equal((await app.quit()).code, 0);
  });
});
