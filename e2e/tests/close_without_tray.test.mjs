// Closing the main window through the window manager (openbox's Alt+F4):
// where the desktop shows no tray, the program ends as the tray's Quit ends
// it, its last edits stored; with a tray the page asks and the window hides,
// as before. The tray is looked for at each close, so a tray host started or
// ended while the program runs changes what the next close does.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  click, desktopForFile, exists, firstStart, makeHome, runOnce, shownWindows, sleep, startApp, waitFor, waitSel, windowWidth,
  xdotoolOn,
} from '../lib/harness.mjs';

let desktop;
let xdotool;
desktopForFile((made) => {
  desktop = made;
  xdotool = xdotoolOn(made);
}, { tray: false });

const mainWindow = (app) => shownWindows(desktop, '--pid', app.child.pid).find((id) => windowWidth(desktop, id) >= 900);
// The tray icon: the program's small window, embedded in the tray host.
const trayIcon = (app) => shownWindows(desktop, '--pid', app.child.pid).find((id) => windowWidth(desktop, id) <= 32);

async function closeWithAltF4(app) {
  const id = await waitFor('the main window', () => mainWindow(app));
  xdotool('windowactivate', '--sync', id);
  await waitFor('the main window focused', () => xdotool('getactivewindow') === id);
  xdotool('key', '--clearmodifiers', 'alt+F4');
}

async function typeInNewNote(main, text) {
  await waitSel(main, '.dashboard .sidebar [data-view=notes]');
  await click(main, '.sidebar [data-view=notes]');
  await waitSel(main, '.notes-view .notes-list-pane');
  await click(main, '.notes-add');
  await waitSel(main, '.rte-content');
  await main.evaluate(`document.querySelector('.rte-content').focus()`);
  await main.client.Input.insertText({ text });
}

function startTrayHost() {
  const child = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'], {
    env: { ...process.env, ...desktop.env },
    stdio: 'ignore',
  });
  return {
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
    },
  };
}

describe('closing the main window', () => {
  test('without a tray ends the program like Quit, the last edits stored', async () => {
    const home = makeHome('close-without-tray');
    let app = await startApp({ desktop, home });
    let main = await app.page('main');
    await firstStart(main);
    await typeInNewNote(main, 'typed-before-close');
    await closeWithAltF4(app);
    const { code } = await app.waitExit();
    assert.equal(code, 0, app.output);

    app = await startApp({ desktop, home });
    main = await app.page('main');
    const notes = await main.invoke('corvane_call', { method: 'corvane.notes.list', params: {} });
    assert.ok(notes.some((n) => /typed-before-close/.test(n.content)), 'the note typed before the close is stored');
    assert.equal((await app.quit()).code, 0);
  });

  test('with a tray asks and hides the window as before, and ends the program again once the tray is gone', async () => {
    const home = makeHome('close-with-tray');
    const app = await startApp({ desktop, home });
    const main = await app.page('main');
    const tray = startTrayHost();
    try {
      await waitFor('the tray icon in the tray host', () => trayIcon(app));
      await firstStart(main);

      await closeWithAltF4(app);
      await waitSel(main, '.close-ask-modal');
      const title = await main.evaluate(`document.querySelector('.close-ask-modal').textContent`);
      assert.match(title, /keeps running in the tray/);
      await click(main, '.close-ask-modal .btn-secondary');
      await waitFor('the main window hidden', async () => !mainWindow(app));
      await sleep(500);
      assert.ok(app.running, 'the program keeps running in the tray');

      // The tray host goes; the window comes back and its next close ends the program.
      await tray.stop();
      await waitFor('the tray icon gone', () => !trayIcon(app));
      assert.equal((await runOnce({ desktop, home })).code, 0, 'a second start brings the window back');
      await waitFor('the main window shown', () => mainWindow(app));
      await typeInNewNote(main, 'typed-after-the-tray-went');
      assert.equal(await exists(main, '.close-ask-modal'), false);
      await closeWithAltF4(app);
      assert.equal((await app.waitExit()).code, 0, app.output);
    } finally {
      await tray.stop();
      if (app.running) await app.kill();
    }
  });
});
