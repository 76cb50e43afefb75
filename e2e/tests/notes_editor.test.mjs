// The rich-text editor in the real window, read back from what the notes and
// diary modules store after a reopen and a restart: spaces and tabs come back
// as they were shown (and opening writes nothing), the keys that move the caret to
// the text's ends or by a page act in a long note as in a short one, right
// after a click into the text too and through the X server, keys through the
// X server faster than frames land in order, a list command in a long note
// acts as in a short one, undo and redo too, a long note opened again is
// the document it first opened as, and a caret a key scrolls into view is
// shown below the toolbar.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { call, click, desktopForFile, firstStart, frames, makeHome, passWelcome, q, sleep, startApp, waitFor, waitSel, windowWidth, xdotoolOn } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

const storedNote = async (page, id) => (await call(page, 'corvane.notes.list')).find((n) => n.id === id);

const MODIFIERS = { alt: 1, ctrl: 2, shift: 8 };
const CODES = {
  ' ': ['Space', 32], Enter: ['Enter', 13], End: ['End', 35], Home: ['Home', 36], PageUp: ['PageUp', 33], PageDown: ['PageDown', 34],
  ArrowDown: ['ArrowDown', 40], ArrowUp: ['ArrowUp', 38], a: ['KeyA', 65], z: ['KeyZ', 90], y: ['KeyY', 89],
};
// A key pressed with real key events: 'Ctrl+Shift+End', 'Space', 'PageDown';
// `wait: false` sends the next one before the page has answered this one.
async function press(page, combo, { wait = true } = {}) {
  const parts = combo.split('+');
  let key = parts.pop();
  if (key === 'Space') key = ' ';
  const modifiers = parts.reduce((m, p) => m | MODIFIERS[p.toLowerCase()], 0);
  const [code, vk] = CODES[key];
  const text = key === ' ' ? ' ' : key === 'Enter' ? '\r' : undefined;
  const event = { key, code, windowsVirtualKeyCode: vk, nativeVirtualKeyCode: vk, modifiers, ...(text && !modifiers ? { text } : {}) };
  await page.client.Input.dispatchKeyEvent({ type: 'keyDown', ...event });
  await page.client.Input.dispatchKeyEvent({ type: 'keyUp', ...event });
  // The editor reads the selection the key moved from the engine's selection change, which comes after the key.
  if (wait) await frames(page);
}
// Text typed key by key, spaces with the space key.
async function typeKeys(page, value) {
  for (const c of value) {
    if (c === ' ') await press(page, 'Space');
    else await page.client.Input.insertText({ text: c });
  }
}

async function openNotes(main) {
  await waitSel(main, '.dashboard .sidebar [data-view=notes]');
  await click(main, '.sidebar [data-view=notes]');
  await waitSel(main, '.notes-view .notes-list-pane');
}

async function openNote(main, id) {
  // The list may still be on its way after a reload.
  await waitSel(main, `.note-item[data-note-id="${id}"] .note-item-btn`);
  await click(main, `.note-item[data-note-id="${id}"] .note-item-btn`);
  await waitFor(`note ${id} in the editor`, async () =>
    main.evaluate(`(() => { const e = document.querySelector('.rte-content'); return !!e && document.querySelector('.note-item.active')?.dataset.noteId === ${q(id)} })()`));
  await frames(main);
}

async function createNote(main, id, content) {
  const now = new Date().toISOString();
  await call(main, 'corvane.notes.create', {
    id, title: id, content, folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: now, updatedAt: now,
  });
}

// The page loaded again on the notes view, so the store reads the notes anew.
async function reloadToNotes(main) {
  await main.evaluate('location.reload(), true');
  await sleep(300);
  await passWelcome(main);
  await openNotes(main);
}

// The editor's text and selection, through the editor the view shows.
const editorState = (page) =>
  page.evaluate(`(() => {
    const editor = document.querySelector('.rte-content').editor;
    const { doc, selection } = editor.state;
    return {
      from: selection.from, to: selection.to, size: doc.content.size,
      before: doc.textBetween(0, selection.from, '\\n'), selected: doc.textBetween(selection.from, selection.to, '\\n'),
      after: doc.textBetween(selection.to, doc.content.size, '\\n'),
      all: doc.textBetween(0, doc.content.size, '\\n'),
      start: editor.state.selection.constructor.atStart(doc).from, end: editor.state.selection.constructor.atEnd(doc).to,
    };
  })()`);

// The editor's text as shown, one line a block, U+00A0 as the space it shows.
const shownLines = (page) =>
  page.evaluate(`Array.from(document.querySelectorAll('.rte-content p')).map((p) => p.textContent.replace(/\\u00a0/g, ' '))`);

// Puts the caret at the start of the block holding `text`, with a real click.
// A long note's blocks far from the view are drawn a moment after it opens: a line is waited for.
async function clickInto(page, text) {
  const at = await waitFor(`the line ${text}`, () => page.evaluate(`(() => {
    const el = Array.from(document.querySelectorAll('.rte-content p, .rte-content h2')).find((e) => e.textContent.replace(/\u00a0/g, ' ') === ${q(text)});
    if (!el) return null;
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: r.left + 1, y: r.top + r.height / 2 };
  })()`));
  await frames(page);
  for (const type of ['mousePressed', 'mouseReleased'])
    await page.client.Input.dispatchMouseEvent({ type, x: at.x, y: at.y, button: 'left', clickCount: 1 });
  await frames(page);
}

describe('the rich-text editor', () => {
  const home = makeHome('notes-editor');
  let app;
  let main;
  after(async () => {
    if (app?.running) await app.kill();
  });

  async function restart() {
    const exit = await app.quit();
    assert.equal(exit.code, 0, `orderly exit:\n${app.output}`);
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await passWelcome(main);
    await openNotes(main);
  }

  before(async () => {
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await firstStart(main);
    await openNotes(main);
  });

  test('spaces typed into a note and a diary entry come back as typed, after a reopen and a restart; opening writes nothing', async () => {
    await createNote(main, 'other', '<p>Another note</p>');
    await createNote(main, 'spaces', '');
    await reloadToNotes(main);
    await openNote(main, 'spaces');
    await main.evaluate(`document.querySelector('.rte-content').focus(), true`);
    const typed = ['a  b', '    indented', 'end ', ' lead  and   runs '];
    for (const [i, line] of typed.entries()) {
      if (i > 0) await press(main, 'Enter');
      await typeKeys(main, line);
    }
    await main.evaluate(`document.querySelector('.rte-content').blur(), true`);
    const stored = await waitFor('the typed lines stored', async () => {
      const n = await storedNote(main, 'spaces');
      return n?.content.includes('runs') ? n : null;
    });
    assert.deepEqual(await shownLines(main), typed);

    // Another note and back, the page loaded again, and a restart: the same lines, and the stored note untouched.
    const reopened = async (what) => {
      await openNote(main, 'other');
      await openNote(main, 'spaces');
      assert.deepEqual(await shownLines(main), typed, what);
      await main.evaluate(`document.querySelector('.rte-content').focus(), true`);
      await sleep(600);
      await main.evaluate(`document.querySelector('.rte-content').blur(), true`);
      await sleep(600);
      assert.deepEqual(await storedNote(main, 'spaces'), stored, `${what}: opening the note wrote nothing`);
    };
    await reopened('after switching notes');
    await reloadToNotes(main);
    await reopened('after a reload');
    await restart();
    await reopened('after a restart');

    // The next key keeps the spaces before it.
    await clickInto(main, 'end ');
    await press(main, 'End');
    await typeKeys(main, 'X');
    await main.evaluate(`document.querySelector('.rte-content').blur(), true`);
    await waitFor('the key stored', async () => (await storedNote(main, 'spaces'))?.content.includes('X'));
    await restart();
    await openNote(main, 'spaces');
    assert.deepEqual(await shownLines(main), typed.map((l) => (l === 'end ' ? 'end X' : l)));

    // A diary entry that starts with spaces, after a restart.
    const openDiary = async () => {
      await waitSel(main, '.dashboard .sidebar [data-view=diary]');
      await click(main, '.sidebar [data-view=diary]');
      await waitSel(main, '.diary-grid');
    };
    await openDiary();
    const today = await main.evaluate(`(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) })()`);
    const openEntry = async () => {
      await click(main, `.diary-cell[data-date="${today}"]`);
      await waitSel(main, '.diary-editor [contenteditable="true"]');
      await frames(main);
    };
    await openEntry();
    await main.evaluate(`document.querySelector('.diary-editor [contenteditable="true"]').focus(), true`);
    await typeKeys(main, '  two spaces first');
    await main.evaluate(`document.querySelector('.diary-editor [contenteditable="true"]').blur(), true`);
    const entry = await waitFor('the entry stored', async () => {
      const e = await call(main, 'corvane.diary.get', { date: today });
      return e?.content.includes('first') ? e : null;
    });
    const exit = await app.quit();
    assert.equal(exit.code, 0);
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await passWelcome(main);
    await openDiary();
    await openEntry();
    assert.equal(await main.evaluate(`document.querySelector('.diary-editor [contenteditable="true"]').textContent.replace(/\\u00a0/g, ' ')`), '  two spaces first');
    await sleep(600);
    assert.deepEqual(await call(main, 'corvane.diary.get', { date: today }), entry, 'opening the entry wrote nothing');
    await openNotes(main);
  });

  test('tabs typed and pasted into a note and a diary entry come back as shown, after a reopen and a restart', async () => {
    await createNote(main, 'tabs', '');
    await reloadToNotes(main);
    await openNote(main, 'tabs');
    const editable = '.notes-view .rte-content';
    const pasteText = (sel, text) => main.evaluate(`(() => {
      const el = document.querySelector(${q(sel)});
      const dt = new DataTransfer();
      dt.setData('text/plain', ${JSON.stringify(text)});
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      return true;
    })()`);
    await main.evaluate(`document.querySelector(${q(editable)}).focus(), true`);
    await pasteText(editable, 'name\tvalue\n\tindented\nx\t\ty');
    await frames(main);
    await main.client.Input.insertText({ text: '\t' });
    await typeKeys(main, 'typed');
    await main.evaluate(`document.querySelector(${q(editable)}).blur(), true`);
    const lines = await shownLines(main);
    assert.deepEqual(lines, ['name    value', '    indented', 'x        y    typed']);
    const stored = await waitFor('the tabs stored', async () => {
      const n = await storedNote(main, 'tabs');
      return n?.content.includes('typed') ? n : null;
    });
    assert.ok(!stored.content.includes('\t'), stored.content);

    const reopened = async (what) => {
      await openNote(main, 'other');
      await openNote(main, 'tabs');
      assert.deepEqual(await shownLines(main), lines, what);
      await main.evaluate(`document.querySelector(${q(editable)}).focus(), true`);
      await sleep(600);
      await main.evaluate(`document.querySelector(${q(editable)}).blur(), true`);
      await sleep(600);
      assert.deepEqual(await storedNote(main, 'tabs'), stored, `${what}: opening the note wrote nothing`);
    };
    await reopened('after switching notes');
    await restart();
    await reopened('after a restart');

    // A diary entry: a tab typed first, then the page loaded again.
    await waitSel(main, '.dashboard .sidebar [data-view=diary]');
    await click(main, '.sidebar [data-view=diary]');
    await waitSel(main, '.diary-grid');
    const today = await main.evaluate(`(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) })()`);
    const entryEditor = '.diary-editor [contenteditable="true"]';
    const openEntry = async () => {
      await click(main, `.diary-cell[data-date="${today}"]`);
      await waitSel(main, entryEditor);
      await frames(main);
    };
    const entryText = () => main.evaluate(`document.querySelector(${q(entryEditor)}).textContent.replace(/\\u00a0/g, ' ')`);
    await openEntry();
    await main.evaluate(`document.querySelector(${q(entryEditor)}).focus(), true`);
    const before = await entryText();
    await main.evaluate(`(() => { const el = document.querySelector(${q(entryEditor)}); const r = document.createRange(); r.selectNodeContents(el); r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r); return true })()`);
    await frames(main);
    await main.client.Input.insertText({ text: '\t' });
    await pasteText(entryEditor, 'a\tb');
    await frames(main);
    await main.evaluate(`document.querySelector(${q(entryEditor)}).blur(), true`);
    const shownEntry = await entryText();
    assert.equal(shownEntry, `${before}    a    b`);
    const entry = await waitFor('the entry stored', async () => {
      const e = await call(main, 'corvane.diary.get', { date: today });
      return e?.content.includes('b') && !e.content.includes('\t') ? e : null;
    });
    await restart();
    await waitSel(main, '.dashboard .sidebar [data-view=diary]');
    await click(main, '.sidebar [data-view=diary]');
    await waitSel(main, '.diary-grid');
    await openEntry();
    assert.equal(await entryText(), shownEntry);
    await sleep(600);
    assert.deepEqual(await call(main, 'corvane.diary.get', { date: today }), entry, 'opening the entry wrote nothing');
    await openNotes(main);
  });

  // 300 blocks: the note is kept in groups, and most of them are skipped away from the view.
  const lines = Array.from({ length: 300 }, (_, i) => (i % 25 === 3 ? `<h2>Part ${i}</h2>` : `<p>Line ${i} of the long note, with some words to wrap.</p>`));
  const long = lines.join('');

  test('the keys to the text\'s ends, by a page and select-all act in a long note as in a short one', async () => {
    await createNote(main, 'long', long);
    await reloadToNotes(main);
    await openNote(main, 'long');
    const skipped = await main.evaluate(`Array.from(document.querySelectorAll('.rte-content > .rte-group')).length`);
    assert.ok(skipped > 3, `groups: ${skipped}`);

    await clickInto(main, 'Line 150 of the long note, with some words to wrap.');
    await press(main, 'Ctrl+End');
    let state = await editorState(main);
    assert.equal(state.from, state.end, 'Ctrl+End puts the caret at the very end');
    await press(main, 'Ctrl+Home');
    state = await editorState(main);
    assert.equal(state.from, state.start, 'Ctrl+Home puts the caret at the very start');

    await clickInto(main, 'Line 100 of the long note, with some words to wrap.');
    await press(main, 'Ctrl+Shift+End');
    state = await editorState(main);
    assert.equal(state.to, state.end, 'Ctrl+Shift+End selects to the very end');
    assert.ok(state.selected.startsWith('Line 100 ') && state.selected.endsWith('Line 299 of the long note, with some words to wrap.'));
    await clickInto(main, 'Line 200 of the long note, with some words to wrap.');
    await press(main, 'Ctrl+Shift+Home');
    state = await editorState(main);
    assert.equal(state.from, state.start, 'Ctrl+Shift+Home selects from the very start');
    assert.ok(state.selected.startsWith('Line 0 of'), state.selected.slice(0, 30));
    await press(main, 'Ctrl+a');
    state = await editorState(main);
    assert.equal(state.selected, state.all, 'select-all selects everything');

    // A page down and up land on the line they land on with every block laid out.
    const pageMoves = async () => {
      await clickInto(main, 'Line 120 of the long note, with some words to wrap.');
      const out = [];
      for (const key of ['PageDown', 'PageDown', 'PageUp', 'Shift+PageDown']) {
        await press(main, key);
        await frames(main);
        const s = await editorState(main);
        out.push([key, s.before.split('\n').length, s.selected.split('\n').length]);
      }
      return out;
    };
    const moved = await pageMoves();
    await main.evaluate(`(() => {
      const s = document.createElement('style');
      s.id = 'all-laid-out';
      s.textContent = '.rte-content > * { content-visibility: visible !important }';
      document.head.appendChild(s);
      return true;
    })()`);
    const laidOut = await pageMoves();
    await main.evaluate(`document.getElementById('all-laid-out').remove(), true`);
    assert.deepEqual(moved, laidOut, 'page keys as with every block laid out');
    assert.ok(moved[0][1] > 121, `a page down moves on: ${moved}`);

    // Typed at the end and at the start, stored, and there after a reopen and a restart.
    await clickInto(main, 'Line 150 of the long note, with some words to wrap.');
    await press(main, 'Ctrl+End');
    await typeKeys(main, ' END');
    await press(main, 'Ctrl+Home');
    await typeKeys(main, 'START ');
    await main.evaluate(`document.querySelector('.rte-content').blur(), true`);
    const expected = long.replace('<p>Line 0 of', '<p>START Line 0 of').replace(/wrap\.<\/p>$/, 'wrap. END</p>');
    await waitFor('both ends stored', async () => (await storedNote(main, 'long'))?.content === expected);
    await reloadToNotes(main);
    await openNote(main, 'long');
    assert.equal((await editorState(main)).all.split('\n').at(-1), 'Line 299 of the long note, with some words to wrap. END');
    await restart();
    assert.equal((await storedNote(main, 'long')).content, expected);
  });

  // Keys pressed at once after the click that gave the text the focus, one
  // right after another: for a moment after a focus, a caret found at the
  // very start can be taken for the engine's reset of the selection and the
  // old one put back. Through the engine's key events and through the X
  // server's, in a short note, the long one and a long diary entry.
  test('the keys to the text\'s ends, by a page and to the first line, pressed right after a click and one on another, in a short and a long note and a long diary entry', async () => {
    await createNote(main, 'short', lines.slice(0, 6).join(''));
    await createNote(main, 'long at once', long);
    await reloadToNotes(main);
    const line = (i) => `Line ${i} of the long note, with some words to wrap.`;
    const last = (s) => s.all.split('\n').at(-1);
    const caretAt = (s, at, what) => assert.ok(s.from === at && s.to === at, `${what}: ${s.from}-${s.to}, not ${at}`);
    // [the line clicked into, the keys, what the selection is after them]
    const cases = (far) => [
      [far, ['Ctrl+End', 'Ctrl+Home'], (s, what) => caretAt(s, s.start, what)],
      [far, ['Ctrl+Home', 'Ctrl+End'], (s, what) => caretAt(s, s.end, what)],
      [2, ['Ctrl+Shift+End'], (s, what) => assert.ok(s.to === s.end && s.selected.startsWith(line(2)) && s.selected.endsWith(last(s)), what)],
      [far, ['Ctrl+Shift+Home'], (s, what) => assert.ok(s.from === s.start && s.after.startsWith(line(far)) && s.selected.startsWith(s.all.split('\n')[0]), what)],
      [1, ['PageUp'], (s, what) => caretAt(s, s.start, what)],
      [1, ['ArrowUp'], (s, what) => caretAt(s, s.start, what)],
      [far, ['Ctrl+End', 'Ctrl+Shift+Home'], (s, what) => assert.equal(s.selected, s.all, what)],
      [far, ['Ctrl+Home', 'Ctrl+a'], (s, what) => assert.equal(s.selected, s.all, what)],
    ];
    // The X server's key names.
    const X_KEYS = { PageUp: 'Prior', ArrowUp: 'Up', Ctrl: 'ctrl', Shift: 'shift' };
    const xKey = (combo) => combo.split('+').map((k) => X_KEYS[k] ?? k).join('+');
    const xdotool = xdotoolOn(desktop);
    const origin = await main.invoke('plugin:window|inner_position', { label: 'main' });
    const [mainWindow] = xdotool('search', '--onlyvisible', '--pid', app.child.pid).split('\n')
      .filter((id) => windowWidth(desktop, id) >= 900);
    xdotool('windowactivate', '--sync', mainWindow);

    // The text loses the focus; a click at the start of the line gives it back, and the keys follow at once.
    const clickAndKeys = async (i, keys, through) => {
      const at = await waitFor(`the line ${line(i)}`, () => main.evaluate(`(() => {
        document.querySelector('.rte-content').blur();
        const el = Array.from(document.querySelectorAll('.rte-content p')).find((e) => e.textContent === ${q(line(i))});
        if (!el) return null;
        el.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        return { x: r.left + 1, y: r.top + r.height / 2 };
      })()`));
      await frames(main);
      if (through === 'X') {
        xdotool('mousemove', '--sync', Math.round(origin.x + at.x), Math.round(origin.y + at.y), 'click', 1, 'key', ...keys.map(xKey));
      } else {
        for (const type of ['mousePressed', 'mouseReleased'])
          await main.client.Input.dispatchMouseEvent({ type, x: at.x, y: at.y, button: 'left', clickCount: 1 });
        for (const key of keys) await press(main, key, { wait: false });
      }
      await sleep(300);
      await frames(main);
      return editorState(main);
    };
    const rows = async (what, far) => {
      for (const through of ['CDP', 'X']) {
        for (const [i, keys, check] of cases(far)) {
          const state = await clickAndKeys(i, keys, through);
          check(state, `${what}, ${through} keys, from line ${i}: ${keys.join(' ')}`);
        }
      }
    };
    for (const [note, far] of [['short', 4], ['long at once', 150]]) {
      await openNote(main, note);
      await rows(`${note} note`, far);
    }

    // A long diary entry, the same editor in another view.
    const today = await main.evaluate(`(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) })()`);
    await call(main, 'corvane.diary.upsert', { date: today, content: long });
    await reloadToNotes(main);
    await click(main, '.sidebar [data-view=diary]');
    await waitSel(main, `.diary-cell[data-date="${today}"]`);
    await click(main, `.diary-cell[data-date="${today}"]`);
    await waitFor('the long entry in the editor', async () => (await main.evaluate(`document.querySelectorAll('.diary-editor .rte-content > .rte-group').length`)) > 3);
    await rows('long diary entry', 150);
  });

  // The editor reads a typed character after the frame that shows it, and
  // the next key's own handling reads it first: keys from the X server
  // closer together than frames, into a short note and into a long one
  // still drawing its groups, land in order with the caret after them.
  test('keys typed through the X server faster than frames land in order in a short and a long note, and are stored', async () => {
    await createNote(main, 'fast short', lines.slice(0, 6).join(''));
    await createNote(main, 'fast long', long);
    await reloadToNotes(main);
    const xdotool = xdotoolOn(desktop);
    const origin = await main.invoke('plugin:window|inner_position', { label: 'main' });
    const [mainWindow] = xdotool('search', '--onlyvisible', '--pid', app.child.pid).split('\n').filter((id) => windowWidth(desktop, id) >= 900);
    xdotool('windowactivate', '--sync', mainWindow);
    const line = 'Line 2 of the long note, with some words to wrap.';
    for (const id of ['fast short', 'fast long']) {
      await openNote(main, id);
      const at = await main.evaluate(`(() => {
        const r = Array.from(document.querySelectorAll('.rte-content p')).find((e) => e.textContent === ${q(line)}).getBoundingClientRect();
        return { x: r.left + 1, y: r.top + r.height / 2 };
      })()`);
      xdotool('mousemove', '--sync', Math.round(origin.x + at.x), Math.round(origin.y + at.y), 'click', 1, 'key', 'End');
      xdotool('type', '--delay', '1', ' quick brown fox');
      await sleep(300);
      await frames(main);
      const state = await editorState(main);
      assert.ok(state.before.endsWith(`${line} quick brown fox`) && state.after.startsWith('\nPart 3'), `${id}: ${state.before.slice(-80)}|${state.after.slice(0, 20)}`);
      await main.evaluate(`document.querySelector('.rte-content').blur(), true`);
      await waitFor(`${id}: the keys stored`, async () => (await storedNote(main, id))?.content.includes(`wrap. quick brown fox</p>`));
    }
  });

  // The toolbar stays stuck over the top of the scrolled note: a caret
  // scrolled into view by a key goes below it, not under it, in a note of
  // some thousands of blocks, with keys and text from the X server.
  test('the caret moved to the ends of a long note, and typed there, is in view below the toolbar', async () => {
    await createNote(main, 'in view', Array.from({ length: 3000 }, (_, i) => `<p>Line ${i} of the long note, with some words to wrap.</p>`).join(''));
    await reloadToNotes(main);
    await openNote(main, 'in view');
    const xdotool = xdotoolOn(desktop);
    const origin = await main.invoke('plugin:window|inner_position', { label: 'main' });
    const [mainWindow] = xdotool('search', '--onlyvisible', '--pid', app.child.pid).split('\n').filter((id) => windowWidth(desktop, id) >= 900);
    xdotool('windowactivate', '--sync', mainWindow);
    const at = await main.evaluate(`(() => {
      const r = Array.from(document.querySelectorAll('.rte-content p')).find((e) => e.textContent.startsWith('Line 2 of')).getBoundingClientRect();
      return { x: r.left + 1, y: r.top + r.height / 2 };
    })()`);
    xdotool('mousemove', '--sync', Math.round(origin.x + at.x), Math.round(origin.y + at.y), 'click', 1);
    const inView = async (what) => {
      await sleep(300);
      await frames(main);
      const shown = await main.evaluate(`(() => {
        const view = document.querySelector('.notes-view .rte-content').editor.view;
        const caret = view.coordsAtPos(view.state.selection.head);
        const bar = document.querySelector('.notes-view .rte-toolbar');
        return { top: caret.top, bottom: caret.bottom, toolbar: bar.getBoundingClientRect().bottom, end: bar.closest('.notes-editor').getBoundingClientRect().bottom };
      })()`);
      assert.ok(shown.top >= shown.toolbar && shown.bottom <= shown.end, `${what}: ${JSON.stringify(shown)}`);
    };
    for (const [keys, text, what] of [
      [['ctrl+End'], 'e', 'at the end'],
      [['ctrl+Home'], 's', 'at the start'],
    ]) {
      xdotool('key', ...keys);
      await inView(`${what}, moved`);
      xdotool('type', text);
      await inView(`${what}, typed`);
    }
    const state = await editorState(main);
    assert.ok(state.all.startsWith('sLine 0 of') && state.all.endsWith('wrap.e'), state.all.slice(0, 20));
  });

  test('a numbered line and the plain lines after it become one bulleted list in a long note, undone and done again', async () => {
    const listed = long.replace('<p>Line 31 of the long note, with some words to wrap.</p>', '<ol><li><p>Line 31 of the long note, with some words to wrap.</p></li></ol>');
    await createNote(main, 'lists', listed);
    await reloadToNotes(main);
    await openNote(main, 'lists');
    await clickInto(main, 'Line 31 of the long note, with some words to wrap.');
    for (let i = 0; i < 3; i++) await press(main, 'Shift+ArrowDown');
    await press(main, 'Shift+End');
    assert.ok((await editorState(main)).selected.endsWith('Line 34 of the long note, with some words to wrap.'));
    await click(main, '.rte-toolbar [title="Bulleted list"]');
    const item = (i) => `<li><p>Line ${i} of the long note, with some words to wrap.</p></li>`;
    const bulleted = listed.replace(
      /<ol><li><p>Line 31 [^]*?<p>Line 34 of the long note, with some words to wrap.<\/p>/,
      `<ul>${item(31)}${item(32)}${item(33)}${item(34)}</ul>`,
    );
    assert.notEqual(bulleted, listed);
    const stored = async (content, what) => {
      await main.evaluate(`document.querySelector('.rte-content').blur(), true`);
      await waitFor(what, async () => (await storedNote(main, 'lists'))?.content === content);
      await main.evaluate(`document.querySelector('.rte-content').focus(), true`);
    };
    await stored(bulleted, 'the four lines stored as one bulleted list');
    await press(main, 'Ctrl+z');
    await stored(listed, 'the list undone');
    await press(main, 'Ctrl+y');
    await stored(bulleted, 'the list done again');
    await reloadToNotes(main);
    await openNote(main, 'lists');
    assert.equal(await main.evaluate(`document.querySelectorAll('.rte-content ul > li').length`), 4);
    await restart();
    assert.equal((await storedNote(main, 'lists')).content, bulleted);
  });

  test('a long note opened again, also once the page was idle, is the document first opened, edits as one, and opens with its edit', async () => {
    await createNote(main, 'again', long);
    await createNote(main, 'between', '<p>Another note</p>');
    await reloadToNotes(main);
    // The document and whether every node and mark in it is of the editor's own schema, which its commands and drawing compare with.
    const opened = () => main.evaluate(`(() => {
      const editor = document.querySelector('.rte-content').editor;
      const { doc } = editor.state;
      let own = doc.type.schema === editor.schema;
      doc.descendants((n) => { own &&= n.type.schema === editor.schema && n.marks.every((m) => m.type.schema === editor.schema); });
      return { doc: JSON.stringify(doc.toJSON()), own };
    })()`);
    await openNote(main, 'again');
    const first = await opened();
    assert.ok(first.own);
    for (const wait of [0, 1500]) {
      await openNote(main, 'between');
      await sleep(wait);
      await openNote(main, 'again');
      assert.deepEqual(await opened(), first, `opened again ${wait ? 'after the page was idle' : 'at once'}`);
    }
    await clickInto(main, 'Line 31 of the long note, with some words to wrap.');
    await typeKeys(main, 'Typed ');
    await press(main, 'Shift+End');
    await click(main, '.rte-toolbar [title^="Bold"]');
    const edited = long.replace('<p>Line 31 of the long note, with some words to wrap.</p>', '<p>Typed <strong>Line 31 of the long note, with some words to wrap.</strong></p>');
    await main.evaluate(`document.querySelector('.rte-content').blur(), true`);
    await waitFor('the edit stored whole', async () => (await storedNote(main, 'again'))?.content === edited);
    await openNote(main, 'between');
    await openNote(main, 'again');
    assert.ok((await shownLines(main)).includes('Typed Line 31 of the long note, with some words to wrap.'));
    assert.equal(await main.evaluate(`document.querySelector('.rte-content').editor.getHTML().includes('<p>Typed <strong>Line 31 ')`), true);
  });
});
