// What the program needs of the session it starts in: without a display it
// says so in one line and ends with 1 (no abort); without a session bus it
// starts none that outlives it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { makeHome, runOnce, sleep, startApp, startDesktop } from '../lib/harness.mjs';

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
