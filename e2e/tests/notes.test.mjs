// The notes view end to end in the real window: a formatted note typed with
// real key events is stored and comes back after a restart exactly; pasted
// and stored HTML run nothing; the trash, search and folder deletion work on
// the stored notes; a folder whose add fails takes no note with it; and the
// view is photographed in both themes, languages and window sizes.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { call, click, desktopForFile, exists, firstStart, frames, makeHome, passWelcome, q, sleep, startApp, text, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

// Failure notices of the note store (other views' notices are theirs).
const errorToasts = (page) =>
  page.evaluate(`Array.from(document.querySelectorAll('.toast-error')).map((t) => t.textContent).filter((t) => /^(노트|휴지통|폴더)/.test(t))`);

const storedNotes = (page) => call(page, 'corvane.notes.list');
const storedNote = async (page, id) => (await storedNotes(page)).find((n) => n.id === id);

// The list items as the user sees them.
const items = (page) =>
  page.evaluate(`Array.from(document.querySelectorAll('.notes-list .note-item')).map((el) => ({
    id: el.dataset.noteId, title: el.querySelector('.note-item-text')?.textContent ?? '', active: el.classList.contains('active'),
  }))`);

const key = (k, code, vk, text) => ({ key: k, code, windowsVirtualKeyCode: vk, nativeVirtualKeyCode: vk, ...(text ? { text } : {}) });
const KEYS = { Space: key(' ', 'Space', 32, ' '), Enter: key('Enter', 'Enter', 13, '\r'), End: key('End', 'End', 35) };

async function press(page, name) {
  await page.client.Input.dispatchKeyEvent({ type: 'keyDown', ...KEYS[name] });
  await page.client.Input.dispatchKeyEvent({ type: 'keyUp', ...KEYS[name] });
}

async function type(page, textToType) {
  await page.client.Input.insertText({ text: textToType });
}

async function openNotes(main) {
  await waitSel(main, '.dashboard .sidebar [data-view=notes]');
  await click(main, '.sidebar [data-view=notes]');
  await waitSel(main, '.notes-view .notes-list-pane');
}

// Picks a scope from the scope menu by its label (a folder's name or a fixed scope's text).
async function pickScope(main, label) {
  await click(main, '.notes-list-head .scopebtn');
  await waitSel(main, '.menupop');
  await main.evaluate(`(() => {
    const entry = Array.from(document.querySelectorAll('.menupop .menu-item')).find((e) => e.textContent.includes(${q(label)}));
    if (!entry) throw new Error('no scope ' + ${q(label)});
    entry.click();
    return true;
  })()`);
  await waitFor(`the scope ${label}`, async () => (await text(main, '.scopebtn-text')) === label);
}

async function focusEditor(main) {
  await main.evaluate(`(() => { const el = document.querySelector('.rte-content'); el.focus(); return document.activeElement === el })()`);
}

async function newNote(main) {
  const before = (await items(main)).map((i) => i.id);
  await click(main, '.notes-add');
  return waitFor('the new note selected', async () => {
    const now = await items(main);
    const fresh = now.find((i) => !before.includes(i.id));
    return fresh && fresh.active ? fresh.id : null;
  });
}

async function clickAt(page, x, y) {
  for (const type of ['mousePressed', 'mouseReleased'])
    await page.client.Input.dispatchMouseEvent({ type, x, y, button: 'left', clickCount: 1 });
}

async function setLook(main, { language, mode }) {
  await main.evaluate(`(() => {
    const s = JSON.parse(localStorage.getItem('corvane-settings'));
    s.state.language = ${q(language)};
    s.state.theme = { ...s.state.theme, mode: ${q(mode)} };
    localStorage.setItem('corvane-settings', JSON.stringify(s));
    return true;
  })()`);
  await reloadToNotes(main);
}

// The page loaded again, past the welcome screen, on the notes view.
async function reloadToNotes(main) {
  await main.evaluate('location.reload(), true');
  await sleep(300);
  await passWelcome(main);
  await openNotes(main);
}

// A stored note opened from the list of the page loaded again, once `shown` holds for the editor's text.
async function reopenNote(main, id, what, shown) {
  await reloadToNotes(main);
  // The list comes with the page's notes, which may arrive after the view.
  const entry = `.note-item[data-note-id="${id}"] .note-item-btn`;
  await waitSel(main, entry);
  await click(main, entry);
  await waitFor(what, async () => shown((await text(main, '.rte-content')) ?? ''));
}

describe('notes view', () => {
  const home = makeHome('notes');
  let app;
  let main;
  let noteId;
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('a formatted note typed in the Work folder is stored and comes back exactly after a restart', async () => {
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await firstStart(main);
    await openNotes(main);

    await pickScope(main, 'Work');
    noteId = await newNote(main);
    await main.evaluate(`(() => { const el = document.querySelector('.notes-title'); el.focus(); return true })()`);
    await type(main, 'Weekly plan');
    await focusEditor(main);
    await type(main, '##');
    await press(main, 'Space');
    await type(main, 'Goals');
    await press(main, 'Enter');
    await type(main, 'Ship the **Strongword**');
    await press(main, 'Space');
    await type(main, 'today');
    await press(main, 'Enter');
    await type(main, '[]');
    await press(main, 'Space');
    await type(main, 'buy milk');
    await frames(main);
    const li = await main.evaluate(`(() => { const r = document.querySelector('.rte-content ul.todo > li').getBoundingClientRect(); return { x: r.left + 10, y: r.top + r.height / 2 } })()`);
    await clickAt(main, li.x, li.y);

    const expected = '<h2>Goals</h2><p>Ship the <strong>Strongword</strong> today</p><ul class="todo"><li data-checked="true"><p>buy milk</p></li></ul>';
    const stored = await waitFor('the note stored with its formatting', async () => {
      const n = await storedNote(main, noteId);
      return n && n.content === expected && n.title === 'Weekly plan' ? n : null;
    });
    assert.equal(stored.folderId, 'work');
    assert.equal(stored.deleted, false);
    assert.deepEqual(await errorToasts(main), []);

    const exit = await app.quit();
    assert.equal(exit.code, 0, `orderly exit:\n${app.output}`);
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await passWelcome(main);
    await openNotes(main);
    assert.deepEqual(await storedNote(main, noteId), stored);
    await click(main, `.note-item[data-note-id="${noteId}"] .note-item-btn`);
    await waitSel(main, '.rte-content h2');
    assert.equal(await main.evaluate(`document.querySelector('.rte-content').innerHTML`), expected);
    assert.equal(await main.evaluate(`document.querySelector('.notes-title').value`), 'Weekly plan');
  });

  test('what is typed into a new note is its whole content, also after a reload', async () => {
    const id = await newNote(main);
    await focusEditor(main);
    await type(main, 'First line');
    await waitFor('the typed line stored', async () => (await storedNote(main, id))?.content === '<p>First line</p>');
    await reopenNote(main, id, 'the note shown', (shown) => shown === 'First line');
    assert.equal(await main.evaluate(`document.querySelector('.rte-content').innerHTML`), '<p>First line</p>');
  });

  // A key can come before the window has drawn the line the key before made.
  // Here Enter and the text after it come in one turn of the page, so no frame
  // lies between them, and the text goes in through the engine's own typing
  // command, as a typed key's does.
  test('text typed into a line Enter has just made, before it is drawn, lands at the caret', async () => {
    const id = await newNote(main);
    await focusEditor(main);
    await type(main, 'Goals');
    await frames(main);
    await main.evaluate(`(async () => {
      const el = document.querySelector('.rte-content');
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true, cancelable: true }));
      await null;
      document.execCommand('insertText', false, 'Ship');
      await null;
      document.execCommand('insertText', false, ' it');
      return true;
    })()`);
    await waitFor('the note stored', async () => (await storedNote(main, id))?.content.includes('Ship'));
    assert.equal((await storedNote(main, id)).content, '<p>Goals</p><p>Ship it</p>');
  });

  test('a long note: a join at a group edge, a drag across groups made bold and an input method text are stored as typed, with no groups', async () => {
    const lines = Array.from({ length: 300 }, (_, i) => (i % 25 === 3 ? `<h2>Part ${i}</h2>` : `<p>Line ${i}</p>`));
    const now = new Date().toISOString();
    const id = 'long-note';
    await call(main, 'corvane.notes.create', {
      id, title: 'Long', content: lines.join(''), folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: now, updatedAt: now,
    });
    await reopenNote(main, id, 'the long note shown', (shown) => shown.includes('Line 299'));
    // Where a group starts and what its blocks read, as drawn.
    const groupBlock = (group, at) => `document.querySelectorAll('.rte-content > .rte-group')[${group}].children[${at}]`;
    const groupsBlocks = await main.evaluate(`Array.from(document.querySelectorAll('.rte-content > .rte-group')).map((g) => g.children.length)`);
    assert.ok(groupsBlocks.length > 3, `groups: ${groupsBlocks}`);
    const pointAt = (el, side) => main.evaluate(`(() => {
      const el = ${el};
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: ${side === 'start' ? 'r.left + 1' : 'r.left + Math.min(r.width - 2, 30)'}, y: r.top + r.height / 2, text: el.textContent };
    })()`);
    const mouse = (type, { x, y }, extra = {}) => main.client.Input.dispatchMouseEvent({ type, x, y, button: 'left', clickCount: 1, ...extra });

    // Backspace at the start of the second group's first block joins it to the line before.
    const second = await pointAt(groupBlock(1, 0), 'start');
    const secondIndex = lines.findIndex((l) => l.includes(`>${second.text}<`));
    assert.ok(secondIndex > 0 && lines[secondIndex].startsWith('<p>'), second.text);
    await mouse('mousePressed', second);
    await mouse('mouseReleased', second);
    await frames(main);
    await main.client.Input.dispatchKeyEvent({ type: 'keyDown', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8, nativeVirtualKeyCode: 8 });
    await main.client.Input.dispatchKeyEvent({ type: 'keyUp', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8, nativeVirtualKeyCode: 8 });
    await type(main, 'X');
    const expected = [...lines];
    const before = expected[secondIndex - 1];
    assert.ok(before.startsWith('<p>'), before);
    expected.splice(secondIndex - 1, 2, before.replace('</p>', `X${second.text}</p>`));

    // Syllables composed by an input method at the end of a line in a later group.
    const later = await pointAt(groupBlock(3, 5), 'start');
    const laterIndex = expected.findIndex((l) => l.includes(`>${later.text}<`));
    await mouse('mousePressed', later);
    await mouse('mouseReleased', later);
    await frames(main);
    await press(main, 'End');
    for (const step of ['ㅎ', '하', '한']) await main.client.Input.imeSetComposition({ text: step, selectionStart: 1, selectionEnd: 1 });
    await main.client.Input.insertText({ text: '한' });
    expected[laterIndex] = expected[laterIndex].replace(/<\/(p|h2)>$/, '한</$1>');

    // A drag from the third group's last line into the fourth group's second, then bold.
    const from = await pointAt(groupBlock(2, -1 + groupsBlocks[2]), 'inside');
    const to = await main.evaluate(`(() => { const r = ${groupBlock(3, 1)}.getBoundingClientRect(); return { x: r.left + 20, y: r.top + r.height / 2 } })()`);
    await mouse('mousePressed', from);
    await mouse('mouseMoved', to, { buttons: 1 });
    await mouse('mouseReleased', to);
    await frames(main);
    await main.client.Input.dispatchKeyEvent({ type: 'keyDown', key: 'b', code: 'KeyB', modifiers: 2, windowsVirtualKeyCode: 66, nativeVirtualKeyCode: 66 });
    await main.client.Input.dispatchKeyEvent({ type: 'keyUp', key: 'b', code: 'KeyB', modifiers: 2, windowsVirtualKeyCode: 66, nativeVirtualKeyCode: 66 });

    await focusEditor(main);
    await main.evaluate(`document.querySelector('.rte-content').blur(), true`);
    const stored = await waitFor('the edits stored', async () => {
      const n = await storedNote(main, id);
      return n?.content.includes('한') && n.content.includes('<strong>') ? n.content : null;
    });
    assert.doesNotMatch(stored, /rte-group|<div/);
    assert.equal(stored.replace(/<\/?strong>/g, ''), expected.join(''));
    // The bold runs from a line of one group into a line of the next.
    const boldLines = stored.match(/<(p|h2)>[^]*?<\/\1>/g).filter((l) => l.includes('<strong>')).map((l) => l.replace(/<[^>]+>/g, ''));
    assert.ok(boldLines.includes(from.text) || boldLines.includes(`${from.text}한`), `bold lines: ${boldLines}`);
    assert.ok(boldLines.length >= 2, `bold lines: ${boldLines}`);
  });

  test('pasted HTML keeps its heading and text and runs nothing', async () => {
    const id = await newNote(main);
    await focusEditor(main);
    await main.evaluate(`(() => {
      const dt = new DataTransfer();
      dt.setData('text/html', '<h1>Pasted</h1><p>x<span style="color:red">z</span></p><script>window.__pasteRan = 1</script><img src="nope" onerror="window.__pasteRan = 2">');
      dt.setData('text/plain', 'Pasted xz');
      const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      document.querySelector('.rte-content').dispatchEvent(ev);
      return true;
    })()`);
    const stored = await waitFor('the pasted content stored', async () => {
      const n = await storedNote(main, id);
      return n?.content.includes('Pasted') ? n.content : null;
    });
    // What was pasted is the whole content: no empty line before it.
    assert.equal(stored, '<h2>Pasted</h2><p>xz</p>');
    assert.doesNotMatch(stored, /script|img|span|style/);
    // The editor draws an empty last line with a marker image of its own; nothing else is an image.
    assert.equal(await exists(main, '.rte-content script, .rte-content img:not(.ProseMirror-separator), .rte-content span'), false);
    await sleep(300); // room for an error handler to fire, had anything kept one
    assert.equal(await main.evaluate('window.__pasteRan ?? null'), null);
  });

  test('stored content with an active payload opens with its text and runs nothing', async () => {
    const now = new Date().toISOString();
    const id = 'payload-note';
    await call(main, 'corvane.notes.create', {
      id, title: 'Payload', content: '', folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: now, updatedAt: now,
    });
    await call(main, 'corvane.notes.update', {
      id,
      patch: { content: '<p>visible words</p><img src="x" onerror="window.__storedRan = 1"><svg onload="window.__storedRan = 2"></svg>' },
    });
    await reopenNote(main, id, 'the stored text shown', (shown) => shown.includes('visible words'));
    assert.equal(await exists(main, '.rte-content img, .rte-content svg'), false);
    await sleep(300);
    assert.equal(await main.evaluate('window.__storedRan ?? null'), null);
  });

  test('a note whose first paragraph leaves 1,500 formatting tags open opens with all its text, and the window answers', async () => {
    // Unbounded, the parser would build all 1,500 again in each of the 1,500
    // paragraphs after it: minutes of a frozen window.
    const now = new Date().toISOString();
    const id = 'unclosed-note';
    const colour = (i) => `#${((i * 2654435761) % 0xffffff).toString(16).padStart(6, '0')}`;
    const content = `<p>${Array.from({ length: 1500 }, (_, i) => `<b style="color:${colour(i)}">`).join('')}first</p>` +
      Array.from({ length: 1500 }, (_, i) => `<p>line ${i}</p>`).join('');
    await call(main, 'corvane.notes.create', {
      id, title: 'Unclosed', content, folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: now, updatedAt: now,
    });
    await reopenNote(main, id, 'the last line shown', (shown) => shown.includes('line 1499'));
    assert.equal(await main.evaluate('1 + 1'), 2);
    const shown = await text(main, '.rte-content');
    assert.ok(shown.startsWith('first') && shown.includes('line 0') && shown.includes('line 750'), shown.slice(0, 200));
    assert.equal(await exists(main, '.rte-content p:first-child strong'), true, 'the first paragraph keeps its bold');
  });

  test('search finds a word that stands only in bold, ignoring case', async () => {
    await pickScope(main, 'All Notes');
    await main.evaluate(`(() => { const el = document.querySelector('.notes-search input'); el.focus(); return true })()`);
    await type(main, 'STRONGWORD');
    await waitFor('the filtered list', async () => (await items(main)).length === 1);
    assert.equal((await items(main))[0].id, noteId);
    await main.evaluate(`(() => {
      const el = document.querySelector('.notes-search input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '');
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    })()`);
    await waitFor('the whole list back', async () => (await items(main)).length >= 3);
  });

  test('a note goes to the trash, comes back, and is gone for good when the trash is emptied', async () => {
    const id = 'payload-note';
    await main.evaluate(`document.querySelector('.note-item[data-note-id="${id}"] .note-item-del').click(), true`);
    await waitSel(main, '.notes-modal .btn-danger');
    await click(main, '.notes-modal .btn-danger');
    await waitFor('the note in the trash', async () => (await storedNote(main, id))?.deleted === true);
    await pickScope(main, 'Trash');
    await click(main, `.note-item[data-note-id="${id}"] .note-item-btn`);
    await waitSel(main, `.notes-editor-toolbar [title="Restore"]`);
    await click(main, `.notes-editor-toolbar [title="Restore"]`);
    await waitFor('the note restored', async () => (await storedNote(main, id))?.deleted === false);
    assert.deepEqual(await items(main), []);

    await pickScope(main, 'All Notes');
    await main.evaluate(`document.querySelector('.note-item[data-note-id="${id}"] .note-item-del').click(), true`);
    await click(main, '.notes-modal .btn-danger');
    await pickScope(main, 'Trash');
    await waitSel(main, '.notes-empty-trash');
    await click(main, '.notes-empty-trash');
    await waitSel(main, '.notes-modal .btn-danger');
    await click(main, '.notes-modal .btn-danger');
    await waitFor('the trash emptied in the module', async () => (await storedNote(main, id)) === undefined);
    assert.deepEqual(await items(main), []);
    assert.deepEqual(await errorToasts(main), []);
  });

  test('deleting the folder that is the scope sends its notes to Uncategorized', async () => {
    await pickScope(main, 'Work');
    assert.ok((await items(main)).some((i) => i.id === noteId));
    await click(main, '.notes-list-head .scopebtn');
    await main.evaluate(`(() => {
      const entry = Array.from(document.querySelectorAll('.menupop .menu-folder')).find((e) => e.textContent.includes('Work'));
      entry.querySelector('[title="Delete Category"]').click();
      return true;
    })()`);
    await waitSel(main, '.notes-modal .btn-danger');
    await click(main, '.notes-modal .btn-danger');
    await waitFor('the scope back at all notes', async () => (await text(main, '.scopebtn-text')) === 'All Notes');
    await waitFor('the note without folder', async () => (await storedNote(main, noteId))?.folderId === null);
    const folders = await call(main, 'corvane.notes.list_folders');
    assert.deepEqual(folders.map((f) => f.id), ['ideas', 'personal']);
    await pickScope(main, 'Uncategorized');
    assert.ok((await items(main)).some((i) => i.id === noteId));
  });

  test('screenshots in light and dark, English and Korean, at the default and the smallest size', async () => {
    for (const title of ['Groceries', 'Reading list']) {
      const id = await newNote(main);
      await main.evaluate(`(() => { const el = document.querySelector('.notes-title'); el.focus(); return true })()`);
      await type(main, title);
      await waitFor(`the title ${title} stored`, async () => (await storedNote(main, id))?.title === title);
    }
    for (const { language, mode } of [
      { language: 'en', mode: 'light' },
      { language: 'en', mode: 'dark' },
      { language: 'ko', mode: 'light' },
      { language: 'ko', mode: 'dark' },
    ]) {
      await setLook(main, { language, mode });
      await click(main, '.notes-ctl[aria-pressed]'); // the full list, with previews
      // The list draws the rows near its view once it has measured the new
      // rows' heights, which a busy page does a frame or two later.
      await waitSel(main, `.note-item[data-note-id="${noteId}"] .note-item-btn`);
      await click(main, `.note-item[data-note-id="${noteId}"] .note-item-btn`);
      await waitSel(main, '.rte-content h2');
      await main.evaluate('document.fonts.ready.then(() => true)');
      for (const [w, h] of [[1000, 700], [760, 560]]) {
        await main.client.Emulation.setDeviceMetricsOverride({ width: w, height: h, deviceScaleFactor: 1, mobile: false });
        await frames(main);
        await main.screenshot(`notes-${language}-${mode}-${w}x${h}`);
      }
      await main.client.Emulation.clearDeviceMetricsOverride();
    }
    assert.deepEqual(await errorToasts(main), []);
    await app.quit();
  });
});

describe('a folder whose add fails', () => {
  const home = makeHome('notes-folder-fails');
  let app;
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('leaves the note made in it while the add was out under no folder, on the page and in the module, after a restart too', async () => {
    app = await startApp({ desktop, home });
    let main = await app.page('main');
    await firstStart(main);
    await openNotes(main);
    await click(main, '.notes-list-head .scopebtn');
    await waitSel(main, '.menupop .menu-add');
    await click(main, '.menupop .menu-add');
    await waitSel(main, '.notes-modal .modal-input');
    await main.evaluate(`(() => { document.querySelector('.notes-modal .modal-input').focus(); return true })()`);
    // A name longer than the notes module stores: the add fails.
    await type(main, 'x'.repeat(5000));
    // The folder added, picked and a note made in it, all before the add's
    // answer can come back (the page's own updates run first).
    const madeId = await main.evaluate(`(async () => {
      const settle = async () => { for (let i = 0; i < 10; i++) await Promise.resolve() };
      document.querySelector('.notes-modal .btn-primary').click();
      await settle();
      document.querySelector('.notes-list-head .scopebtn').click();
      await settle();
      const entry = Array.from(document.querySelectorAll('.menupop .menu-folder')).find((e) => e.textContent.includes('xxxx'));
      if (!entry) return 'no entry of the new folder';
      entry.click();
      await settle();
      if (!document.querySelector('.scopebtn-text')?.textContent.startsWith('xxxx')) return 'the new folder not picked';
      document.querySelector('.notes-add').click();
      await settle();
      return document.querySelector('.notes-list .note-item.active')?.dataset.noteId ?? 'no new note';
    })()`);
    assert.doesNotMatch(madeId, / /, madeId);
    await waitFor('the add failure told', async () => (await errorToasts(main)).some((t) => t.startsWith('폴더 추가 실패: ')));
    await waitFor('the note stored', async () => (await storedNote(main, madeId)) !== undefined);
    assert.equal((await storedNote(main, madeId)).folderId, null);
    assert.deepEqual(await call(main, 'corvane.notes.list_folders').then((fs) => fs.filter((f) => f.name.startsWith('xxxx'))), []);
    // Where the module keeps it: under Uncategorized, and the folder is not offered.
    await waitFor('the view back at all notes', async () => (await text(main, '.scopebtn-text')) === 'All Notes');
    await pickScope(main, 'Uncategorized');
    assert.ok((await items(main)).some((i) => i.id === madeId));
    await click(main, '.notes-list-head .scopebtn');
    await waitSel(main, '.menupop');
    assert.deepEqual(
      await main.evaluate(`Array.from(document.querySelectorAll('.menupop .menu-folder')).filter((e) => e.textContent.includes('xxxx')).length`),
      0,
    );

    assert.equal((await app.quit()).code, 0, app.output);
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await passWelcome(main);
    await openNotes(main);
    await pickScope(main, 'Uncategorized');
    assert.ok((await items(main)).some((i) => i.id === madeId));
    assert.equal((await storedNote(main, madeId)).folderId, null);
    assert.equal((await app.quit()).code, 0);
  });
});
