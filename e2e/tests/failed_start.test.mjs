// A start whose database cannot be opened: the dialog names the folder in the
// way and what is wrong, and while it waits for its answer nothing of the
// program looks started: no window but the dialog, no tray icon, no call of
// the pages answered (so no empty dashboard and no toast). Read over DevTools
// and the X server before the dialog is answered; its answer ends the program.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { desktopForFile, exists, makeHome, shownWindows, sleep, startApp, waitFor, windowWidth, xdotoolOn } from '../lib/harness.mjs';

let desktop;
let xdotool;
desktopForFile((made) => {
  desktop = made;
  xdotool = xdotoolOn(made);
});

const windowsOf = (app) => shownWindows(desktop, '--pid', app.child.pid).map((id) => ({ id, width: windowWidth(desktop, id) }));

describe('a start whose data folder is blocked', () => {
  test('names the folder in a dialog that stands alone, and answers nothing', async () => {
    const home = makeHome('failed-start');
    mkdirSync(home.appData, { recursive: true });
    const blocker = path.join(home.appData, 'QIV');
    writeFileSync(blocker, 'not a folder');
    const app = await startApp({ desktop, home });
    try {
      const text = `Failed to setup app: error encountered during setup hook: cannot create folder ${blocker}: a file is in its place (io: Not a directory)`;
      await waitFor('the start-failure text', () => app.output.includes(text));
      // The dialog is the program's one window: the main window and the tray icon have gone.
      const dialog = await waitFor('the dialog alone', () => {
        const shown = windowsOf(app);
        return shown.length === 1 && shown[0].width < 900 && shown[0].width > 32 ? shown[0] : null;
      });

      const main = await app.page('main');
      assert.equal(await main.evaluate('document.visibilityState'), 'hidden');
      // A script that gets past the welcome screen finds no answer, and no toast tells of one.
      if (await exists(main, '.welcome')) await main.evaluate(`document.querySelector('.welcome').click(), true`);
      const answered = await main.evaluate(
        `Promise.race([window.__CORVANE_IPC__.invoke('corvane_list_modules').then(() => 'answered', () => 'refused'),` +
          ` new Promise((r) => setTimeout(() => r('waiting'), 1500))])`,
      );
      assert.equal(answered, 'waiting');
      await sleep(500);
      assert.equal(await exists(main, '.toast'), false, 'no toast');
      assert.deepEqual(windowsOf(app).map((w) => w.id), [dialog.id], 'still the dialog alone');

      xdotool('windowactivate', '--sync', dialog.id);
      xdotool('key', '--clearmodifiers', 'Return');
      assert.equal((await app.waitExit()).code, 101, app.output);
    } finally {
      if (app.running) await app.kill();
    }
  });
});
