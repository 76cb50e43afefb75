// What the program needs of the session it starts in: without a display it
// says so in one line and ends with 1 (no abort); without a session bus it
// starts none that outlives it; its notifications carry its icon whether
// the icon theme knows the program's icon (installed) or not (run from the
// build folder).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { IDENTIFIER, makeHome, repoRoot, runOnce, sleep, startApp, startDesktop, waitFor } from '../lib/harness.mjs';

let desktop;
before(async () => {
  desktop = await startDesktop();
});
after(async () => {
  await desktop?.close();
});

// The processes whose environment is a start's own (its home): the program
// and whatever it started, helpers that left its process group included.
function processesOfHome(home) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home.root}`)) continue;
      found.push({ pid: Number(pid), command: readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim() });
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

describe('a start outside a desktop session', () => {
  test('without a display: one line naming it, exit code 1, no abort', async () => {
    for (const platform of ['xcb', undefined]) {
      const r = await runOnce({
        desktop: { env: {} }, home: makeHome('no-display'),
        env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: platform },
      });
      assert.equal(r.signal, null, r.output);
      assert.equal(r.code, 1, r.output);
      assert.equal(r.output,
        'CORVANE: no display to show the windows on: DISPLAY and WAYLAND_DISPLAY are not set (start CORVANE in a desktop session)\n');
    }
  });

  test('without a session bus: nothing it started outlives it', async () => {
    const home = makeHome('no-bus');
    const app = await startApp({ desktop, home, env: { DBUS_SESSION_BUS_ADDRESS: undefined } });
    try {
      const main = await app.page('main');
      // The tray and a notification are what reach for the bus.
      await main.invoke('plugin:notification|notify', { title: 'No bus', body: 'dropped' });
      await sleep(2000);
      assert.equal((await app.quit()).code, 0);
      await sleep(1000);
      assert.deepEqual(processesOfHome(home), [], 'processes left behind');
    } finally {
      if (app.running) await app.kill();
      for (const p of processesOfHome(home)) process.kill(p.pid, 'SIGKILL');
    }
  });
});

describe('a notification', () => {
  const notify = async (home, title) => {
    const app = await startApp({ desktop, home });
    try {
      const main = await app.page('main');
      await main.invoke('plugin:notification|notify', { title, body: 'Icon check' });
      return await waitFor(`the notification ${title}`, () => desktop.notifications().find((n) => n.summary === title));
    } finally {
      await app.quit();
    }
  };

  test('from the build folder carries the program\'s picture, installed its icon name alone', async () => {
    const built = await notify(makeHome('icon-built'), 'From the build folder');
    assert.equal(built.icon, IDENTIFIER);
    const image = built.imageData;
    assert.ok(image, JSON.stringify(built));
    assert.deepEqual({ ...image, opaquePixels: undefined },
      { width: 32, height: 32, rowstride: 128, hasAlpha: true, bitsPerSample: 8, channels: 4, bytes: 4096, opaquePixels: undefined });
    assert.ok(image.opaquePixels > 512, `a picture, not an empty square: ${image.opaquePixels} pixels drawn`);

    const home = makeHome('icon-installed');
    const icons = path.join(home.data, 'icons', 'hicolor', '128x128', 'apps');
    mkdirSync(icons, { recursive: true });
    copyFileSync(path.join(repoRoot, 'context', 'icons', '128x128.png'), path.join(icons, `${IDENTIFIER}.png`));
    const installed = await notify(home, 'Installed');
    assert.equal(installed.icon, IDENTIFIER);
    assert.equal(installed.imageData, undefined, 'the service finds the installed icon by its name');
  });
});
