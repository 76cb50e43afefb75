// Stored note and diary contents of every shape that once broke a view, held
// the window or ended the page's renderer (deep quotes and lists, runs of
// breaks, rules, empty paragraphs, tables and lists left open, up to the
// rich-text size limit), put in through the notes module, a backup's restore,
// an older page's document and the diary module, then opened in the real
// window: each opens its view showing its text, and the page still answers. The time and pause figures beside an
// ordinary note of the same size are e2e/bench/stored_shapes_measure.mjs's.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { call, chooseImportFile, click, desktopForFile, firstStart, localDayKey, makeHome, passWelcome, sleep, startApp, waitFor, waitSel } from '../lib/harness.mjs';
import { openMeasured, pageAnswers, storedShapes } from '../lib/stored_shapes.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

const shapes = storedShapes();
const stamp = new Date(Date.UTC(2025, 0, 1)).toISOString();
const note = (id, i) => ({
  id, title: `Shape ${i}`, content: shapes[i].html, folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: stamp, updatedAt: stamp,
});

describe('stored content of every shape', () => {
  const home = makeHome('stored-shapes');
  let app;
  let main;
  after(async () => {
    if (app?.running) await app.kill();
  });

  before(async () => {
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await firstStart(main);
  });

  // The page loaded again (or restarted by a restore), on the notes view with the list read.
  async function toNotes() {
    await waitSel(main, '.dashboard .sidebar [data-view=notes]');
    await click(main, '.sidebar [data-view=notes]');
    await waitSel(main, '.notes-view .notes-list-pane');
  }

  // Opens each note of `prefix` in the notes view: it shows its text, nothing crashed, the page answers.
  async function opensEachNote(prefix, how) {
    await toNotes();
    for (const [i, shape] of shapes.entries()) {
      const id = `${prefix}-${i}`;
      await waitSel(main, `.note-item[data-note-id="${id}"] .note-item-btn`, 30000);
      const opened = await main.evaluate(
        openMeasured(`document.querySelector('.note-item[data-note-id="${id}"] .note-item-btn').click()`, '.notes-view .rte-content', shape.marker),
      );
      assert.ok(app.running, `${how}, ${shape.name}: the program ended:\n${app.output}`);
      assert.equal(opened.crashed, false, `${how}, ${shape.name}: the view crashed`);
      assert.notEqual(opened.shown, null, `${how}, ${shape.name}: the text never showed`);
      assert.ok(await pageAnswers(main), `${how}, ${shape.name}: the page answers`);
      console.log(`# ${how}, ${shape.name}: shown after ${opened.shown.toFixed(0)} ms, longest task ${opened.longest.toFixed(0)} ms`);
    }
  }

  async function restoreFile(file) {
    await waitSel(main, '.dashboard .sidebar [data-view=settings]');
    await click(main, '.sidebar [data-view=settings]');
    await main.evaluate('(window.__beforeRestore = true)');
    await chooseImportFile(main, file);
    await waitSel(main, '.backup-dialog[data-kind=restored]', 60000);
    await click(main, '.backup-dialog button[type=submit]');
    await waitFor('the reloaded page', () => main.evaluate('window.__beforeRestore !== true && document.readyState === "complete"'));
    await passWelcome(main);
  }

  test('notes stored through the notes module open', async () => {
    for (let i = 0; i < shapes.length; i++) await call(main, 'corvane.notes.create', note(`module-${i}`, i));
    await main.evaluate('location.reload(), true');
    await sleep(300);
    await passWelcome(main);
    await opensEachNote('module', 'a note');

    // The rules are held in groups, the first two drawn: the space from rule to rule is the same across their edge.
    const rules = shapes.findIndex((shape) => shape.name === '100,000 rules');
    await click(main, `.note-item[data-note-id="module-${rules}"] .note-item-btn`);
    const gaps = await waitFor('the first groups of rules drawn', () => main.evaluate(`(() => {
      const groups = Array.from(document.querySelectorAll('.notes-view .rte-content > .rte-group:not([data-undrawn])')).slice(0, 2);
      if (groups.length < 2) return null;
      const tops = groups.flatMap((g) => Array.from(g.querySelectorAll(':scope > hr'))).map((hr) => hr.getBoundingClientRect().top);
      return tops.slice(1).map((top, i) => top - tops[i]);
    })()`));
    assert.ok(gaps.length > 40, `rules drawn: ${gaps.length + 1}`);
    assert.ok(Math.max(...gaps) - Math.min(...gaps) < 0.5, `the space between rules: ${Math.min(...gaps)} to ${Math.max(...gaps)} px`);
  });

  test('notes put back by a restore open', async () => {
    // The backup holds the notes under other ids, which the database then holds only from the file.
    for (let i = 0; i < shapes.length; i++) {
      await call(main, 'corvane.notes.create', note(`restored-${i}`, i));
    }
    const { id, pieces } = await main.invoke('corvane_export_backup', { document: { version: '0.9.0', exportDate: new Date().toISOString(), settings: null } });
    let text = '';
    for (let piece = 0; piece < pieces; piece++) text += await main.invoke('corvane_export_backup', { id, piece });
    for (let i = 0; i < shapes.length; i++) await call(main, 'corvane.notes.delete', { id: `restored-${i}`, permanent: true });
    const file = path.join(home.root, 'shapes_backup.json');
    writeFileSync(file, text);
    await restoreFile(file);
    await opensEachNote('restored', 'a restored note');
  });

  test('notes of an older page\'s document open', async () => {
    const notes = shapes.map((_, i) => note(`older-${i}`, i));
    const file = path.join(home.root, 'older_backup.json');
    writeFileSync(file, JSON.stringify({ 'corvane-notes': JSON.stringify({ state: { folders: [], notes }, version: 0 }) }));
    await restoreFile(file);
    await opensEachNote('older', 'an imported note');
  });

  test('diary entries open', async () => {
    const today = new Date();
    const month = localDayKey(today).slice(0, 8);
    // Days of this month up to today, so that each can be opened.
    const dates = shapes.map((_, i) => `${month}${String(Math.max(1, today.getDate() - i)).padStart(2, '0')}`);
    for (const [i, shape] of shapes.entries()) await call(main, 'corvane.diary.upsert', { date: dates[i], content: shape.html });
    await waitSel(main, '.dashboard .sidebar [data-view=diary]');
    await click(main, '.sidebar [data-view=diary]');
    await waitSel(main, '.diary-grid');
    await main.evaluate('location.reload(), true');
    await sleep(300);
    await passWelcome(main);
    await waitSel(main, '.dashboard .sidebar [data-view=diary]');
    await click(main, '.sidebar [data-view=diary]');
    for (const [i, shape] of shapes.entries()) {
      if (dates.indexOf(dates[i]) !== i) continue; // early in the month, days repeat
      await waitSel(main, `.diary-cell[data-date="${dates[i]}"]`, 30000);
      const opened = await main.evaluate(
        openMeasured(`document.querySelector('.diary-cell[data-date="${dates[i]}"]').click()`, '.diary-editor .rte-content', shape.marker),
      );
      assert.ok(app.running, `a diary entry, ${shape.name}: the program ended:\n${app.output}`);
      assert.equal(opened.crashed, false, `a diary entry, ${shape.name}: the view crashed`);
      assert.notEqual(opened.shown, null, `a diary entry, ${shape.name}: the text never showed`);
      assert.ok(await pageAnswers(main), `a diary entry, ${shape.name}: the page answers`);
      console.log(`# a diary entry, ${shape.name}: shown after ${opened.shown.toFixed(0)} ms, longest task ${opened.longest.toFixed(0)} ms`);
      await click(main, '.toolbar [aria-label="Back"]');
      await waitSel(main, '.diary-grid');
    }
  });

  test('a long run of headings is held in groups, the space from heading to heading the same across their edges', async () => {
    const headings = { ...note('headings', 0), content: `<p>first</p>${'<h2>two</h2>'.repeat(100)}${'<h3>three</h3>'.repeat(100)}` };
    await call(main, 'corvane.notes.create', headings);
    await main.evaluate('location.reload(), true');
    await sleep(300);
    await passWelcome(main);
    await toNotes();
    await waitSel(main, '.note-item[data-note-id="headings"] .note-item-btn', 30000);
    await click(main, '.note-item[data-note-id="headings"] .note-item-btn');
    // Every group drawn (those away from the view a moment after the opening); then at each group's edge, brought into view, the space
    // between the headings either side of it and between the next two, from one heading's box to the next one's of its level.
    await waitFor('every group of headings drawn', () => main.evaluate(`(() => {
      const groups = Array.from(document.querySelectorAll('.notes-view .rte-content > .rte-group'));
      return groups.length >= 4 && !groups.some((g) => g.hasAttribute('data-undrawn'));
    })()`));
    const gaps = await main.evaluate(`(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const space = (a, b) => (a && b && a.tagName === b.tagName ? b.getBoundingClientRect().top - a.getBoundingClientRect().bottom : null);
      const out = { H2: [], H3: [] };
      const groups = Array.from(document.querySelectorAll('.notes-view .rte-content > .rte-group'));
      for (let i = 1; i < groups.length; i++) {
        const first = groups[i].firstElementChild;
        first.scrollIntoView({ block: 'center' });
        await frame();
        for (const [a, b, edge] of [[groups[i - 1].lastElementChild, first, true], [first, first.nextElementSibling, false]]) {
          const gap = space(a, b);
          if (gap !== null && out[b.tagName]) out[b.tagName].push({ gap, edge });
        }
      }
      return out;
    })()`);
    for (const [level, list] of Object.entries(gaps)) {
      const spaces = list.map((g) => g.gap);
      assert.ok(list.some((g) => g.edge), `${level}: no group starts at one`);
      assert.ok(Math.max(...spaces) - Math.min(...spaces) < 0.5, `${level}: the space from heading to heading, ${Math.min(...spaces)} to ${Math.max(...spaces)} px`);
    }
  });
});
