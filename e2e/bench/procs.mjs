// What the measuring scripts share: the bare-window floor and the process
// tree of a running program.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { makeHome, programPath, waitFor } from '../lib/harness.mjs';

export const floorPath =
  process.env.CORVANE_FLOOR_BIN ??
  path.join(path.dirname(path.dirname(path.dirname(programPath))), 'bench', 'start_floor', 'corvane_start_floor');

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The floor with the program's engine settings in a home of its own; `stop`
// kills it and waits for its end.
export function startFloor(desktop, args = [], name = 'floor') {
  const home = makeHome(name);
  const port = 20000 + Math.floor(Math.random() * 20000);
  const child = spawn(floorPath, args, {
    env: {
      PATH: process.env.PATH, HOME: home.root, ...desktop.env,
      XDG_DATA_HOME: home.data, XDG_STATE_HOME: home.state, XDG_CONFIG_HOME: home.config, XDG_RUNTIME_DIR: home.runtime,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu', QT_QPA_PLATFORM: 'xcb',
    },
    stdio: 'ignore',
  });
  const stop = async () => {
    child.kill('SIGKILL');
    await new Promise((r) => child.on('exit', r));
  };
  return { child, port, stop };
}

// The floor with its four bare views (the main window's and the three
// widgets'), once all four pages are up.
export async function startFloorWithWidgets(desktop) {
  const floor = startFloor(desktop, ['--with-widgets'], 'floor-mem');
  try {
    await waitFor('four bare pages', async () => {
      const list = await (await fetch(`http://127.0.0.1:${floor.port}/json/list`)).json();
      return list.filter((x) => x.type === 'page').length >= 4;
    }, { timeout: 60000 });
  } catch (e) {
    await floor.stop();
    throw e;
  }
  return floor;
}

// Every process started below `pid`, the engine's helpers and theirs.
export function descendants(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(d), ...descendants(Number(d)));
    } catch {
      // gone
    }
  }
  return out;
}
