// Backups and problem reports end to end in the real window: a file exported
// from the settings view through the native save dialog and the engine's own
// file writing brings a task and a note back into an emptied data folder,
// keeping a safety copy of what it replaced, and its diary password locks the
// diary; an export given up at the diary lock or refused by the folder leaves
// no file; a damaged file is refused with its notice and changes nothing; the
// report preview shows the log tail with home folders, e-mail addresses and
// long quoted texts masked; and a page alert is titled with the program's name.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { answerSaveDialog, call as rpc, chooseImportFile, click, desktopForFile, exists, firstStart, makeHome, passWelcome, pointerClick, shownWindows, sleep, startApp, waitFor, waitSel, xdotoolOn } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

const toasts = (page, kind) => page.evaluate(`Array.from(document.querySelectorAll('.toast-${kind} .toast-msg')).map((t) => t.textContent)`);

async function openSettings(main) {
  await waitSel(main, '.dashboard .sidebar [data-view=settings]');
  await click(main, '.sidebar [data-view=settings]');
  await waitSel(main, '#export-data');
}

const xdotool = (...args) => xdotoolOn(desktop)(...args);
const visibleWindows = (name) => shownWindows(desktop, '--name', name);

const clearToasts = (page) => page.evaluate(`(document.querySelectorAll('.toast-close').forEach((b) => b.click()), true)`);

// The export button, answered in the native save dialog with `typed`.
async function exportTo(main, typed) {
  await clearToasts(main);
  await waitSel(main, '#export-data:not([disabled])');
  await pointerClick(main, '#export-data');
  await answerSaveDialog(desktop, typed);
}
const TASK = { id: 'kept-task', title: 'Renew passport', completed: false, priority: 'high', date: '2026-12-20', type: 'todo' };
const stamp = new Date().toISOString();
const NOTE = {
  id: 'kept-note', title: 'Packing list', content: '<p>Socks</p>', folderId: null, starred: true, pinned: false,
  tags: [], deleted: false, createdAt: stamp, updatedAt: stamp,
};

describe('backup and problem report', () => {
  const home = makeHome('backup');
  const backupFile = path.join(home.root, 'corvane_backup.json');
  let app;
  let main;
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('an exported file restores a task and a note into an emptied data folder', async () => {
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await firstStart(main);
    await rpc(main, 'corvane.todo.create', TASK);
    await rpc(main, 'corvane.notes.create', NOTE);
    await rpc(main, 'corvane.diary.set_password', { password: 'kept diary secret' });
    await openSettings(main);
    // Typed without its extension: the dialog's JSON type adds it.
    await exportTo(main, backupFile.replace(/\.json$/, ''));
    await waitFor('the export notice', async () => (await toasts(main, 'success')).length > 0);
    assert.deepEqual(await toasts(main, 'error'), []);
    const text = readFileSync(backupFile, 'utf8');
    const doc = JSON.parse(text);
    // Written as the page writes a document: two-space indentation, its own number forms.
    assert.equal(text, JSON.stringify(doc, null, 2));
    assert.deepEqual(Object.keys(doc), ['format', 'formatVersion', 'version', 'exportDate', 'database', 'settings']);
    assert.equal(doc.format, 'corvane-backup');
    assert.ok(Object.values(doc.database.tables).some((rows) => rows.some((row) => row.id === TASK.id)));
    await app.quit();

    rmSync(home.data, { recursive: true, force: true });
    mkdirSync(home.data);
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await firstStart(main);
    assert.deepEqual(await rpc(main, 'corvane.todo.list'), []);
    await openSettings(main);
    await main.evaluate('(window.__beforeRestore = true)');
    await chooseImportFile(main, backupFile);
    await waitSel(main, '.backup-dialog[data-kind=restored]');
    await click(main, '.backup-dialog button[type=submit]');
    await waitFor('the reloaded page', () => main.evaluate('window.__beforeRestore !== true && document.readyState === "complete"'));
    await passWelcome(main);

    const tasks = await rpc(main, 'corvane.todo.list');
    assert.deepEqual(tasks.map((t) => [t.id, t.title]), [[TASK.id, TASK.title]]);
    const note = (await rpc(main, 'corvane.notes.list')).find((n) => n.id === NOTE.id);
    assert.equal(note?.title, NOTE.title);
    assert.equal(note?.starred, true);
    // The restored password locks the diary straight away.
    assert.deepEqual(await rpc(main, 'corvane.diary.is_unlocked'), { unlocked: false });
    assert.deepEqual(await rpc(main, 'corvane.diary.has_password'), { has_password: true });
    const copies = readdirSync(path.join(home.dbDir, 'backups')).filter((f) => /^corvane\.db\.backup-.+\.sqlite$/.test(f));
    assert.equal(copies.length, 1, `safety copies: ${copies}`);
  });

  test('an export given up at the diary lock, or refused by the folder, leaves no file', async () => {
    // The restored password keeps the diary locked: the export asks for it after the file is picked.
    await openSettings(main);
    const givenUp = path.join(home.root, 'given-up.json');
    await exportTo(main, givenUp);
    await waitSel(main, '.backup-dialog[data-kind=unlock]');
    await click(main, '.backup-dialog button.secondary');
    await waitFor('the export to end', () => exists(main, '#export-data:not([disabled])'));
    assert.equal(existsSync(givenUp), false, 'an export given up leaves no file');
    assert.deepEqual([...(await toasts(main, 'success')), ...(await toasts(main, 'error'))], []);

    // A folder that takes no new files, not even from root.
    const locked = path.join(home.root, 'locked');
    mkdirSync(locked);
    execFileSync('chattr', ['+i', locked]);
    try {
      const before = new Set(visibleWindows('.'));
      await exportTo(main, path.join(locked, 'corvane_backup.json'));
      // The dialog's answer is refused in a box of the program's own, and nothing is written.
      const notice = await waitFor('the refusal notice', () => visibleWindows('^CORVANE$').find((id) => !before.has(id)));
      await waitFor('the refusal notice to close', async () => {
        if (visibleWindows('.').includes(notice)) xdotool('windowactivate', '--sync', notice, 'key', 'Return');
        await sleep(200);
        return !visibleWindows('.').includes(notice);
      });
      await waitFor('the export to end', () => exists(main, '#export-data:not([disabled])'));
      assert.deepEqual(await toasts(main, 'success'), []);
      assert.deepEqual(readdirSync(locked), []);
    } finally {
      execFileSync('chattr', ['-i', locked]);
    }
  });

  test('a damaged backup file is refused with a notice and changes nothing', async () => {
    await rpc(main, 'corvane.diary.unlock', { password: 'kept diary secret' });
    await openSettings(main);
    const before = await main.invoke('corvane_export_backup');
    // A second copy of the stored task: a restore that was not all or nothing would show it.
    const doubled = structuredClone(before);
    const rows = Object.values(doubled.tables).find((r) => r.some((row) => row.id === TASK.id));
    rows.push({ ...rows.find((row) => row.id === TASK.id) });
    const cases = [
      ['a doubled row', JSON.stringify({ format: 'corvane-backup', formatVersion: 1, database: doubled, settings: null })],
      ['cut short', '{"format": "corvane-backup", "formatVersion": 1, "database": {'],
      ['a foreign format', JSON.stringify({ format: 'other', formatVersion: 1, database: before, settings: null })],
    ];
    for (const [i, [name, content]] of cases.entries()) {
      const file = path.join(home.root, `damaged-${i}.json`);
      writeFileSync(file, content);
      await main.evaluate(`(document.querySelectorAll('.toast-close').forEach((b) => b.click()), true)`);
      await chooseImportFile(main, file);
      const errors = await waitFor(`the notice for ${name}`, async () => {
        const e = await toasts(main, 'error');
        return e.length ? e : null;
      });
      assert.match(errors[0], /^Backup failed: /, name);
      assert.equal(await exists(main, '.backup-dialog'), false, name);
      assert.deepEqual(await main.invoke('corvane_export_backup'), before, name);
    }
  });

  test("a page alert is titled with the program's name alone", async () => {
    await openSettings(main);
    await click(main, '.settings-nav-row');
    await waitSel(main, '.alarm-profile-editor input[type=file]');
    const tooLarge = path.join(home.root, 'too-large.ogg');
    writeFileSync(tooLarge, Buffer.alloc(3 * 1024 * 1024 + 1));
    const before = new Set(visibleWindows('.'));
    const { root } = await main.client.DOM.getDocument({ depth: 0 });
    const { nodeId } = await main.client.DOM.querySelector({ nodeId: root.nodeId, selector: '.alarm-profile-editor input[type=file]' });
    // Not awaited yet: the page waits inside its alert until the box is closed.
    const chosen = main.client.DOM.setFileInputFiles({ nodeId, files: [tooLarge] });
    const alert = await waitFor('the alert box', () => visibleWindows('.').find((id) => !before.has(id)));
    assert.equal(xdotool('getwindowname', alert), 'CORVANE');
    await waitFor('the alert box to close', async () => {
      if (visibleWindows('.').includes(alert)) xdotool('windowactivate', '--sync', alert, 'key', 'Return');
      await sleep(200);
      return !visibleWindows('.').includes(alert);
    });
    await chosen;
    assert.equal(await main.evaluate('1 + 1'), 2);
    await click(main, '.toolbar button[title="Back"]');
    await waitSel(main, '#export-data');
  });

  test('the report preview masks home folders, addresses and long quotes in the log tail, and typing sends nothing', async () => {
    const logs = readdirSync(home.logDir).filter((f) => f.endsWith('.log')).sort();
    const quote = 'q'.repeat(60);
    appendFileSync(
      path.join(home.logDir, logs.at(-1)),
      `[corvane.lib] opening /home/alice/Documents/plan.txt for alice.kim@example.com with "${quote}"\n`,
    );
    await main.evaluate(`(() => {
      window.__sent = [];
      const fetch = window.fetch;
      window.fetch = (...a) => { window.__sent.push(String(a[0])); return fetch(...a) };
      return true;
    })()`);
    await click(main, '.support-open-btn');
    await waitSel(main, '#bug-report-message');
    await main.evaluate(`(document.querySelector('#bug-report-message').focus(), true)`);
    await main.client.Input.insertText({ text: 'The list froze after a restore' });
    const preview = await waitFor('the scrubbed preview', async () => {
      const t = await main.evaluate(`document.querySelector('.bug-report-preview pre')?.textContent ?? ''`);
      return t.includes('froze after a restore') && t.includes('plan.txt') ? t : null;
    });
    const line = preview.split('\n').find((l) => l.includes('plan.txt'));
    assert.equal(line, `[corvane.lib] opening <home>/Documents/plan.txt for <email> with "<redacted 60 chars>"`);
    assert.doesNotMatch(preview, /alice|example\.com|qqqq/);
    assert.deepEqual(await main.evaluate('window.__sent'), []);
    assert.equal(await exists(main, '.bug-report-result'), false);
  });

});
