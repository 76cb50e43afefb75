// The application shell end to end: first start, native commands from the
// pages, the window permission check, second starts, the installer quit and
// what persists across a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { desktopForFile, makeHome, runOnce, startApp, waitFor, weekdayCopyName } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

describe('first start', () => {
  let app;
  let home;
  before(async () => {
    home = makeHome('first');
    app = await startApp({ desktop, home });
  });
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('creates the private data folder, the database and the weekday copy', async () => {
    assert.ok(existsSync(path.join(home.dbDir, 'corvane.db')), 'corvane.db exists');
    assert.ok(existsSync(path.join(home.dbDir, 'backups', weekdayCopyName())), 'weekly copy exists');
    assert.equal(statSync(home.appData).mode & 0o777, 0o700);
    const log = readdirSync(home.logDir).sort();
    assert.deepEqual(log, ['CORVANE.log', 'oru.log']);
  });

  test('the main page lists the modules and gets the exact call error texts', async () => {
    const main = await app.page('main');
    await main.screenshot('main-first-start');
    const rows = await main.invoke('corvane_list_modules');
    assert.ok(Array.isArray(rows));
    const ids = rows.map((r) => r.id);
    assert.deepEqual(ids, [...ids].sort(), 'rows sorted by id');
    for (const r of rows) {
      assert.deepEqual(Object.keys(r).sort(), ['active_dependents', 'deps', 'id', 'state']);
      assert.equal(r.state, 'active');
    }
    assert.ok(!ids.includes('corvane.page_bridge'));
    const todo = rows.find((r) => r.id === 'corvane.todo');
    if (todo && ids.includes('corvane.calendar')) assert.deepEqual(todo.active_dependents, ['corvane.calendar']);

    const cases = [
      [{ method: 'corvane.nosuch.list', params: {} }, 'rpc[-32601] method not found: corvane.nosuch.list'],
      [{ method: 'corvane.nosuch.list' },
        'invalid args `params` for command `corvane_call`: command corvane_call missing required key params'],
    ];
    for (const [args, text] of cases) {
      assert.deepEqual(await main.call('corvane_call', args), { ok: false, error: text });
    }
    assert.deepEqual(await main.call('corvane_bus_trace'), { ok: false, error: 'Command corvane_bus_trace not found' });
  });

  test('a long answer arrives whole, its pieces in transit ending inside characters', async () => {
    const main = await app.page('main');
    // 1.2 MB of characters of four UTF-8 bytes (two UTF-16 units) each, at two
    // offsets a byte apart: most of the pieces a long answer travels in end
    // inside a character.
    const same = await main.evaluate(`(async () => {
      const call = (method, params) => window.__CORVANE_IPC__.invoke('corvane_call', { method, params });
      const out = [];
      for (const [id, lead] of [['pairs-even', ''], ['pairs-odd', 'x']]) {
        const content = '<p>' + lead + '\\u{1F600}'.repeat(300000) + '</p>';
        await call('corvane.notes.create', { id, title: id, content, createdAt: '2025-01-01T00:00:00.000Z', updatedAt: '2025-01-01T00:00:00.000Z' });
        const [got, listed] = await Promise.all([call('corvane.notes.get', { id }), call('corvane.notes.list', {})]);
        out.push(got.content === content && listed.find((n) => n.id === id).content === content);
      }
      return out;
    })()`);
    assert.deepEqual(same, [true, true]);
  });

  test('the answers to a document gone in a reload never reach the next document', async () => {
    const widget = await app.page('widget-todayTasks');
    // Long note lists still on their way when the page reloads, one after the
    // other in the notes module. The next document's channel numbers its
    // calls from the start again: its own calls to the notes module, queued
    // behind them, are waiting under the same numbers when they come.
    await widget.evaluate(`(() => {
      const call = (method) => window.__CORVANE_IPC__.invoke('corvane_call', { method, params: {} }).catch(() => {});
      for (let i = 0; i < 60; i++) call('corvane.notes.list');
      location.reload();
      return true;
    })()`);
    await waitFor('the reloaded widget page', () =>
      widget.evaluate("document.readyState !== 'loading' && !!window.__CORVANE_IPC__ && !window.__staleCheck"),
    { interval: 20 });
    const answers = await widget.evaluate(`(async () => {
      window.__staleCheck = true;
      const call = (method) => window.__CORVANE_IPC__.invoke('corvane_call', { method, params: {} });
      const late = new Promise((resolve) => setTimeout(() => resolve('no answer'), 15000));
      const all = Promise.all(Array.from({ length: 120 }, () => call('corvane.notes.list_folders')));
      const got = await Promise.race([all, late]);
      if (got === 'no answer') return got;
      return got.every((folders) => Array.isArray(folders) && folders.every((f) => typeof f.id === 'string' && !('content' in f)))
        ? 'folders' : 'something else';
    })()`);
    assert.equal(answers, 'folders');
  });

  test('a widget window may not call a main-only plugin command', async () => {
    const widget = await app.page('widget-calendar');
    assert.deepEqual(await widget.call('plugin:autostart|is_enabled'), {
      ok: false,
      error: 'Command plugin:autostart|is_enabled not allowed by ACL',
    });
    // The program's own commands stay open to every window.
    assert.equal(await widget.invoke('corvane_widget_is_visible', { id: 'calendar' }), false);
    const main = await app.page('main');
    assert.equal(typeof (await main.invoke('plugin:autostart|is_enabled')), 'boolean');
  });

  test('a second start exits 0 and brings the main window forward', async () => {
    const main = await app.page('main');
    await main.invoke('plugin:window|hide', { label: 'main' });
    await waitFor('main hidden', async () => (await main.evaluate('document.visibilityState')) === 'hidden');
    const second = await runOnce({ desktop, home });
    assert.equal(second.code, 0, second.output);
    await waitFor('main shown again', async () => (await main.evaluate('document.visibilityState')) === 'visible');
    await main.screenshot('main-after-second-start');
    assert.ok(app.running);
  });

  test('"--corvane-installer-quit" from a second start ends the running instance cleanly', async () => {
    const second = await runOnce({ desktop, home, args: ['--corvane-installer-quit'] });
    assert.equal(second.code, 0, second.output);
    const { code } = await app.waitExit();
    assert.equal(code, 0, app.output);
    // The orderly exit refreshed the copy and emptied the write-ahead log.
    const wal = path.join(home.dbDir, 'corvane.db-wal');
    assert.ok(!existsSync(wal) || statSync(wal).size === 0, 'WAL checkpointed');
  });
});

describe('termination signals', () => {
  // A hangup is what a closed terminal or a session's end sends.
  for (const signal of ['SIGTERM', 'SIGHUP']) {
    test(`${signal} takes the same orderly exit as Quit`, async () => {
      const home = makeHome(signal.toLowerCase());
      const app = await startApp({ desktop, home });
      app.child.kill(signal);
      const { code, signal: killedBy } = await app.waitExit();
      assert.equal(code, 0, `${killedBy ?? ''}\n${app.output}`);
      const wal = path.join(home.dbDir, 'corvane.db-wal');
      assert.ok(!existsSync(wal) || statSync(wal).size === 0, 'WAL checkpointed');
      assert.ok(existsSync(path.join(home.dbDir, 'backups', weekdayCopyName())));
    });
  }
});

describe('installer quit at start', () => {
  test('a start with the installer argument ends at once and touches no data', async () => {
    const home = makeHome('installer');
    const r = await runOnce({ desktop, home, args: ['--corvane-installer-quit'] });
    assert.equal(r.code, 0, r.output);
    assert.ok(!existsSync(home.dbDir), 'no database folder');
  });
});

describe('restart', () => {
  test('page storage written just before Quit is there after a restart', async () => {
    const home = makeHome('restart');
    let app = await startApp({ desktop, home });
    let main = await app.page('main');
    const value = `kept-${Date.now()}`;
    await main.evaluate(`localStorage.setItem('corvane-e2e-probe', ${JSON.stringify(value)}); true`);
    const { code } = await app.quit();
    assert.equal(code, 0, app.output);

    app = await startApp({ desktop, home });
    main = await app.page('main');
    assert.equal(await main.evaluate("localStorage.getItem('corvane-e2e-probe')"), value);
    const widget = await app.page('widget-pomodoro');
    assert.equal(await widget.evaluate("localStorage.getItem('corvane-e2e-probe')"), value, 'shared between windows');
    await main.screenshot('main-after-restart');
    assert.equal((await app.quit()).code, 0);
  });
});

// The test desktop's X server has no GL of its own: Mesa's software driver
// draws whatever is asked of GL there.
describe('a software GL driver', () => {
  test('with the GPU on, the views are shown through the software renderer and the engine draws without GL', async () => {
    const app = await startApp({ desktop, home: makeHome('software-gl'), env: { QTWEBENGINE_CHROMIUM_FLAGS: '' } });
    try {
      await app.page('main');
      await waitFor("the engine's choice of GL", () => /GL Type: \w+/.test(app.output));
      assert.match(app.output, /the GL driver draws in software \((llvmpipe|softpipe|.*swrast|Software Rasterizer)/);
      assert.match(app.output, /GL Type: disabled/);
    } finally {
      await app.quit();
    }
  });
});
