// A page whose renderer ends comes back: the main window on its dashboard
// with a short notice and without the note that was open, a widget as it
// was; a page that keeps ending is not loaded again and again.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { artifactsDir, click, exists, firstStart, programOnDesktop, shownWindows, sleep, waitFor, waitSel } from '../lib/harness.mjs';

let app;
let main;
let desktop;
programOnDesktop((run) => ({ desktop, app, main } = run));

// The main window as the screen shows it, whether or not a page draws in
// it: [width, height, RGB bytes], kept as a picture among the artifacts too.
function grab(name) {
  const env = { ...process.env, ...desktop.env };
  const [id] = shownWindows(desktop, '--name', '^CORVANE$');
  mkdirSync(artifactsDir, { recursive: true });
  execFileSync('import', ['-window', id, path.join(artifactsDir, `page-reload-${name}.png`)], { env });
  const ppm = execFileSync('import', ['-window', id, '-depth', '8', 'ppm:-'], { env, maxBuffer: 64 << 20 });
  const header = ppm.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  return [+header[1], +header[2], ppm.subarray(header[0].length)];
}

// A plain error: one colour nearly everywhere, and lines of text in the middle.
function looksLikePlainText([width, height, rgb]) {
  const counts = new Map();
  let dark = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 3;
      const colour = (rgb[at] << 16) | (rgb[at + 1] << 8) | rgb[at + 2];
      counts.set(colour, (counts.get(colour) ?? 0) + 1);
      const middle = Math.abs(y - height / 2) < 40 && Math.abs(x - width / 2) < width / 4;
      if (middle && rgb[at] + rgb[at + 1] + rgb[at + 2] < 200) dark++;
    }
  }
  const plain = Math.max(...counts.values()) / (width * height);
  return { plain: plain > 0.9, text: dark > 200, share: plain.toFixed(3), dark };
}

const call = (page, method, params = {}) => page.invoke('corvane_call', { method, params });
const notices = (page) => page.evaluate(`Array.from(document.querySelectorAll('.toast-info .toast-msg')).map((t) => t.textContent)`);

const logged = (line) => app.output.split(line).length - 1;

// Ends the renderer of a window's page on purpose (CDP Page.crash); answers
// how many times that page has ended so far.
async function crash(label) {
  const ended = () => logged(`[window] the page of window ${label} crashed`);
  const before = ended();
  const page = await app.page(label);
  await page.evaluate('window.__beforeTheCrash = true');
  page.client.Page.crash().catch(() => {});
  app.pages.delete(label);
  try {
    await waitFor(`the renderer of ${label} ended`, () => (ended() > before ? true : null), { timeout: 15000 });
  } finally {
    await page.close();
  }
  return ended();
}

// The page once it has loaded again, a new document. It is looked for only
// then: a page asked for while its renderer is being replaced may never answer.
async function cameBack(label) {
  await waitFor(`the page of ${label} loaded again`, () =>
    logged(`[window] the page of window ${label} is back`) >= logged(`[window] the page of window ${label} crashed`) || null);
  const page = await app.page(label);
  assert.equal(await page.evaluate('window.__beforeTheCrash ?? null'), null, 'a new document');
  return page;
}

describe('a page whose renderer ends', () => {
  test('the main window comes back on its dashboard with a notice, not on the note that was open', async () => {
    await firstStart(main);
    await waitSel(main, '.dashboard .sidebar [data-view=notes]');
    const now = new Date().toISOString();
    await call(main, 'corvane.notes.create', {
      id: 'open-note', title: 'Open at the crash', content: '<p>Open at the crash</p>', folderId: null,
      starred: false, pinned: false, tags: [], deleted: false, createdAt: now, updatedAt: now,
    });
    await main.client.Page.reload({});
    await sleep(500);
    await waitSel(main, '.welcome');
    await main.evaluate(`document.querySelector('.welcome').click(), true`);
    await waitSel(main, '.dashboard .sidebar [data-view=notes]');
    await click(main, '.sidebar [data-view=notes]');
    await waitSel(main, '.note-item[data-note-id="open-note"] .note-item-btn');
    await click(main, '.note-item[data-note-id="open-note"] .note-item-btn');
    await waitSel(main, '.notes-editor');

    await crash('main');
    main = await cameBack('main');
    await waitSel(main, '.dashboard .sidebar [data-view=today].active');
    assert.equal(await exists(main, '.welcome'), false, 'no welcome screen');
    assert.equal(await exists(main, '.notes-editor'), false, 'the note is not opened again');
    await waitFor('the notice', async () => (await notices(main)).length > 0 || null);
    assert.deepEqual(await notices(main), ['This window stopped unexpectedly and was loaded again.']);
    assert.equal(await main.evaluate('location.search'), '', 'the address is the page\'s own again');
    // The page is whole again: it reaches the modules, and the note is there.
    assert.ok((await call(main, 'corvane.notes.list')).some((n) => n.id === 'open-note'));

    // A later reload of the page (as after a restore) is an ordinary start.
    await main.client.Page.reload({});
    await sleep(500);
    await waitSel(main, '.welcome');
  });

  test('a widget\'s page comes back', async () => {
    await main.invoke('corvane_widget_set_visible', { id: 'calendar', visible: true });
    await app.page('widget-calendar');
    await crash('widget-calendar');
    const widget = await cameBack('widget-calendar');
    await waitFor('the widget drawn again', () => widget.evaluate(`document.getElementById('root').childElementCount > 0 || null`));
    assert.ok(app.running);
  });

  test('a page that keeps ending is loaded again three times, then left with a plain error', async () => {
    // The main page ended once already in the first test.
    for (let i = 2; i <= 3; i++) {
      assert.equal(await crash('main'), i);
      main = await cameBack('main');
    }
    await main.invoke('corvane_widget_set_visible', { id: 'calendar', visible: false });
    await waitSel(main, '.dashboard .sidebar [data-view=today].active');
    // The sidebar's state is in the page before its frame is on the screen, which a busy machine shows later.
    let drawn = null;
    await waitFor('the dashboard on the screen', () => {
      drawn = looksLikePlainText(grab('main-before-giving-up'));
      return drawn.plain && drawn.text ? null : true;
    }, { timeout: 10000 }).catch(() => {});
    assert.equal(drawn.plain && drawn.text, false, `the dashboard is no plain text: ${JSON.stringify(drawn)}`);
    await crash('main');
    await waitFor('the page given up', async () => app.output.includes('[window] the page of window main ended 4 times') || null);
    await sleep(3000);
    await assert.rejects(app.page('main', { timeout: 3000 }), 'not loaded again');
    const left = looksLikePlainText(grab('main-given-up'));
    assert.ok(left.plain && left.text, `the window shows a plain error: ${JSON.stringify(left)}`);
    // The rest of the program goes on, and still ends in order.
    const widget = await app.page('widget-calendar');
    assert.ok(Array.isArray(await widget.invoke('corvane_call', { method: 'corvane.notes.list', params: {} })));
    app.child.kill('SIGTERM');
    assert.deepEqual(await app.waitExit(), { code: 0, signal: null });
  });
});
