// What the measuring scripts share: the bare-window floor, the process tree
// of a running program, and a month of 10,000 tasks with the click that
// paints it.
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

// Extra engine switches for the program under measurement (PROGRAM_FLAGS,
// for example "--process-per-site"), after the harness's own.
export function programFlagsEnv(flags = process.env.PROGRAM_FLAGS ?? '') {
  return flags.trim() ? { QTWEBENGINE_CHROMIUM_FLAGS: `--disable-gpu ${flags.trim()}` } : {};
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

// The kernel's figures for one process, in KiB: its resident pages (RSS),
// its share of each of them (PSS: a page mapped by n processes counts 1/n),
// the pages only it maps (USS) and those of them it wrote (dirty). Null once
// the process is gone.
export function rollup(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  } catch {
    return null;
  }
  const get = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  return { rss: get('Rss'), pss: get('Pss'), uss: get('Private_Clean') + get('Private_Dirty'), dirty: get('Private_Dirty') };
}

// Private pages in KiB: all, dirty, the allocator's heap, other anonymous
// mappings (the allocator's other arenas, the engine's own heaps), and
// file-backed ones (libraries, the executable).
export function privatePages(pid) {
  const m = { uss: 0, dirty: 0, heap: 0, anon: 0, file: 0 };
  let where = 'anon';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      where = name === '[heap]' ? 'heap' : name.startsWith('/') && !name.startsWith('/dev/') && !name.startsWith('/memfd') ? 'file' : 'anon';
      continue;
    }
    const f = /^Private_(Clean|Dirty):\s+(\d+)/.exec(line);
    if (!f) continue;
    const kib = Number(f[2]);
    m.uss += kib;
    m[where] += kib;
    if (f[1] === 'Dirty') m.dirty += kib;
  }
  return m;
}

// The program's process and every one below it, each named by what it is:
// "shell" (the program itself, the engine's browser side in it), "renderer 1",
// "renderer 2", ... in the order they started (the engine starts a window's
// renderer when the window opens), "gpu-process", "utility", "zygote" (a
// second of a kind is "zygote 2").
export function namedProcesses(pid) {
  const out = [{ pid, name: 'shell' }];
  const seen = new Map();
  for (const p of descendants(pid).sort((a, b) => a - b)) {
    let cmd;
    let ppid;
    try {
      cmd = readFileSync(`/proc/${p}/cmdline`, 'utf8').replace(/\0/g, ' ');
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      continue;
    }
    let kind = /--type=(\S+)/.exec(cmd)?.[1] ?? path.basename(cmd.split(' ')[0] || 'other');
    // A renderer forked from a zygote keeps the zygote's command line when it
    // cannot retitle itself (as with GLIBC_TUNABLES in its environment); the
    // zygotes themselves are started by the program.
    if (kind === 'zygote' && ppid !== pid) kind = 'renderer';
    const n = (seen.get(kind) ?? 0) + 1;
    seen.set(kind, n);
    out.push({ pid: p, name: kind === 'renderer' || n > 1 ? `${kind} ${n}` : kind });
  }
  return out;
}

// Tasks over two years around today, a tenth of them repeating, a quarter timed.
export async function seedTasks(page, n) {
  const pad = (x) => String(x).padStart(2, '0');
  const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  const patterns = ['daily', 'weekly', 'monthly', 'yearly'];
  const today = new Date();
  const tasks = Array.from({ length: n }, (_, i) => {
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 365 + (i % 730));
    return {
      id: `bench-${i}`,
      title: `Task ${i}`,
      completed: i % 3 === 0,
      priority: 'medium',
      date: key(d),
      ...(i % 4 === 0 ? { type: 'schedule', startTime: `${pad(8 + (i % 10))}:00` } : {}),
      ...(i % 10 === 0 ? { recurrence: { pattern: patterns[(i / 10) % 4] } } : {}),
    };
  });
  const r = await page.invoke('corvane_call', { method: 'corvane.todo.import_from_localstorage', params: { json: { state: { tasks } } } });
  if (r.tasks_imported !== n) throw new Error(`seeded ${JSON.stringify(r)}`);
}

// The content area of the view on show: the calendar and the tasks view stay
// built, hidden, while another view is shown.
export const SHOWN = '.dashboard-content:not(.kept-hidden)';

// Click on the calendar tab to the end of the last frame that changed the
// view (a frame that changes nothing more ends the measurement).
export const CALENDAR_CLICK = `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  let changed = false;
  const mo = new MutationObserver(() => { changed = true; });
  mo.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const t0 = performance.now();
  document.querySelector('.sidebar [data-view=calendar]').click();
  let settled = null;
  for (let i = 0; i < 600; i++) {
    changed = false;
    await frame();
    const grid = document.querySelector('${SHOWN} .calendar-grid .task-chip');
    if (changed || !grid) { settled = null; continue; }
    if (settled === null) settled = performance.now() - t0;
    if (i > 3) break;
  }
  mo.disconnect();
  if (settled === null) throw new Error('the month did not settle');
  return { settled, chips: document.querySelectorAll('${SHOWN} .calendar-grid .task-chip').length };
})()`;
