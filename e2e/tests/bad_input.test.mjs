// Hostile and mistaken input at the page bridge, sent to the real program as
// a page script could: argument texts nested far too deep, texts past the
// size limits, absurd window sizes, a lone surrogate, a jump to about:blank.
// Each gets a clear answer and the program keeps running and answering.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { IDENTIFIER, makeHome, programOnDesktop, runOnce, waitFor } from '../lib/harness.mjs';

let desktop;
let app;
programOnDesktop((run) => ({ desktop, app } = run), { stop: 'kill' });

// Sends raw argument texts through the window's bridge object, as a script
// that skips the page's own invoke would. A second channel client takes the
// window's transport over, so the page's own bridge is not used afterwards.
async function rawCalls(page, calls) {
  return page.evaluate(`new Promise((resolve, reject) => {
    const calls = ${JSON.stringify(calls)}.map(([name, text]) => [name, text.kind === 'nested'
      ? text.head + text.open.repeat(text.depth) + text.close.repeat(text.depth) + text.tail
      : text.kind === 'padded' ? text.head + 'x'.repeat(text.size) + text.tail : text.value]);
    const answers = new Map();
    const timer = setTimeout(() => reject(new Error('no answer for ' + (calls.length - answers.size) + ' calls')), 180000);
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const bridge = channel.objects.corvane;
      // The channel's answer to a call: "=" and the value's text, "!" and the error text.
      calls.forEach(([name, text], i) => bridge.invoke(name, text, (answer) => {
        answers.set(i, { ok: answer[0] === '=', text: answer.slice(1) });
        if (answers.size === calls.length) {
          clearTimeout(timer);
          resolve(calls.map((_, j) => answers.get(j)));
        }
      }));
    });
  })`);
}

const nested = (head, open, close, depth, tail) => ({ kind: 'nested', head, open, close, depth, tail });
const padded = (head, size, tail) => ({ kind: 'padded', head, size, tail });
const plain = (value) => ({ kind: 'plain', value });

// The main page still answers, so the program is alive and its loop free.
async function stillAnswers() {
  assert.ok(app.running, `the program ended:\n${app.output}`);
  const main = await app.page('main');
  const rows = await main.invoke('corvane_list_modules');
  assert.ok(rows.length > 0);
}

const MiB = 1024 * 1024;

describe('argument texts', () => {
  test('nesting far past the limit is refused, in calls and in page events', async () => {
    const widget = await app.page('widget-calendar');
    const tooDeep = 'invalid arguments: nested deeper than 256 levels';
    const answers = await rawCalls(widget, [
      ['corvane_call', nested('{"method":"corvane.todo.list","params":', '[', ']', 200000, '}')],
      ['plugin:event|emit', nested('{"event":"corvane-probe","payload":', '{"a":', '}', 200000, '0}')],
      ['corvane_call', nested('{"method":"corvane.todo.list","params":', '[', ']', 300, '}')],
      // Just inside the limit: the call goes through to the module.
      ['corvane_call', nested('{"method":"corvane.todo.list","params":', '[', ']', 255, '}')],
    ]);
    assert.deepEqual(answers.slice(0, 3), [
      { ok: false, text: tooDeep },
      { ok: false, text: tooDeep },
      { ok: false, text: tooDeep },
    ]);
    assert.equal(answers[3].ok, true, answers[3].text);
    await stillAnswers();
  });

  test('a text past the command limit is refused before it is read', async () => {
    const widget = await app.page('widget-pomodoro');
    const answers = await rawCalls(widget, [
      ['corvane_call', padded('{"method":"corvane.todo.list","params":"', 16 * MiB, '"}')],
      ['corvane_call', plain('{"method":"corvane.todo.list","params":{}}')],
    ]);
    assert.deepEqual(answers[0], { ok: false, text: 'invalid arguments: the argument text is larger than 16 MiB' });
    assert.equal(answers[1].ok, true, answers[1].text);
    await stillAnswers();
  });
});

describe('task texts', () => {
  test('a title past its limit is refused by name and nothing is stored', async () => {
    const main = await app.page('main');
    const before = await main.invoke('corvane_call', { method: 'corvane.todo.list', params: {} });
    const task = (id, title) => ({ id, title, completed: false, priority: 'medium', date: '2025-03-01' });
    const r = await main.call('corvane_call', { method: 'corvane.todo.create', params: task('huge', 'x'.repeat(MiB)) });
    assert.deepEqual(r, {
      ok: false,
      error: "rpc[-32602] remote error code -32602: invalid params: create: 'title' is longer than 4096 bytes",
    });
    assert.deepEqual(await main.invoke('corvane_call', { method: 'corvane.todo.list', params: {} }), before);
    const month = await main.invoke('corvane_call', {
      method: 'corvane.calendar.list_for_month',
      params: { year: 2025, month: 3 },
    });
    assert.equal(typeof month, 'object');
  });

  test('a title cut in the middle of an emoji is stored with a replacement character', async () => {
    const main = await app.page('main');
    // The page's own writer turns the lone half into the escape \ud83d.
    const created = await main.evaluate(`window.__CORVANE_IPC__.invoke('corvane_call', {
      method: 'corvane.todo.create',
      params: { id: 'cut-emoji', title: 'cut ' + '\\u{1F600}'.slice(0, 1), completed: false, priority: 'low', date: '2025-03-02' },
    })`);
    assert.deepEqual(created, { id: 'cut-emoji' });
    const stored = await main.invoke('corvane_call', { method: 'corvane.todo.get', params: { id: 'cut-emoji' } });
    assert.equal(stored.title, 'cut \uFFFD');
  });
});

describe('windows', () => {
  test('a size past what a screen can show is refused or held to the screen', async () => {
    const main = await app.page('main');
    assert.deepEqual(await main.call('plugin:window|set_size', { width: 40000, height: 40000 }), {
      ok: false,
      error: "invalid argument 'width': larger than 16384",
    });
    assert.deepEqual(await main.call('plugin:window|set_size', { width: 1000, height: 1e9 }), {
      ok: false,
      error: "invalid argument 'height': larger than 16384",
    });
    await main.invoke('plugin:window|set_size', { width: 16000, height: 12000 });
    // The test desktop is 1400 by 900.
    const size = await waitFor('the window held to the desktop', async () => {
      const s = await main.invoke('plugin:window|outer_size');
      return s.width > 1000 && s.width <= 1400 && s.height <= 900 ? s : null;
    });
    assert.ok(size.height > 560, JSON.stringify(size));
    await main.invoke('plugin:window|set_position', { x: 29999, y: -29999 });
    const pos = await waitFor('the window kept on the desktop', async () => {
      const p = await main.invoke('plugin:window|outer_position');
      return p.x < 1400 && p.y >= 0 ? p : null;
    });
    assert.ok(pos.x >= 0, JSON.stringify(pos));
    await main.invoke('plugin:window|set_size', { width: 1000, height: 700 });
    await main.invoke('plugin:window|set_position', { x: 100, y: 100 });
    await stillAnswers();
  });

  test('a page that sets location to about:blank keeps its window on the program', async () => {
    const main = await app.page('main');
    await main.evaluate("location.href = 'about:blank'; true");
    await waitFor('the program page back in the main window', async () =>
      main.evaluate("location.href.startsWith('corvane://app/') && document.readyState === 'complete' && !!window.__CORVANE_IPC__"),
    );
    assert.ok((await main.invoke('corvane_list_modules')).length > 0);
    await stillAnswers();
  });
});

describe('start-up', () => {
  test('a single-instance folder that cannot be made private shows the start-up error and exits with a code', async () => {
    const home = makeHome('guard');
    // No private runtime folder: the guard's folder lives in the state folder.
    // Something other than a folder in its place makes the guard fail.
    mkdirSync(path.join(home.state, IDENTIFIER), { recursive: true });
    writeFileSync(path.join(home.state, IDENTIFIER, 'instance'), 'not a folder');
    let ended = false;
    const run = runOnce({ desktop, home, env: { XDG_RUNTIME_DIR: '' }, timeout: 60000 }).finally(() => (ended = true));
    const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, ...desktop.env } }).toString();
    // The dialog's OK answers Return once the dialog has the keyboard; a key
    // sent while it is still being mapped is lost, so keep pressing.
    await waitFor('the start-up error dialog to be seen and closed', () => {
      if (ended) return true;
      try {
        const dialog = xdotool('search', '--onlyvisible', '--name', '^CORVANE$').trim().split('\n')[0];
        xdotool('windowactivate', '--sync', dialog, 'key', 'Return');
      } catch {
        // not shown yet
      }
      return ended;
    }, { interval: 1000 });
    const r = await run;
    assert.equal(r.signal, null, r.output);
    assert.equal(r.code, 101, r.output);
    assert.match(r.output, /building the application failed: single instance: not a folder: /);
  });
});
