// Shell figures, measured in one run (not a test): process start to the main
// page's first contentful paint beside the bare-window floor, the round trip
// of corvane_call from the page beside a promise that resolves at once, and
// the resident memory of the program with its four windows.
//   node bench/measure.mjs            (after building build/)
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import CDP from 'chrome-remote-interface';
import { makeHome, programPath, repoRoot, startApp, startDesktop, sleep, waitFor } from '../lib/harness.mjs';

const floorPath = process.env.CORVANE_FLOOR_BIN ?? path.join(path.dirname(path.dirname(path.dirname(programPath))), 'bench', 'start_floor', 'corvane_start_floor');
const RUNS = Number(process.env.RUNS ?? 5);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

const PAINT = `(() => {
  const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
  return e ? performance.timeOrigin + e.startTime : null;
})()`;

async function firstPaint(port) {
  return waitFor('a painted page', async () => {
    const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    const t = list.find((x) => x.type === 'page' && x.url.includes('index.html'));
    if (!t) return null;
    const c = await CDP({ host: '127.0.0.1', port, target: t.id, local: true });
    try {
      const r = await c.Runtime.evaluate({ expression: PAINT, returnByValue: true });
      return r.result.value;
    } finally {
      await c.close();
    }
  }, { timeout: 60000, interval: 50 });
}

async function floorStart(desktop) {
  const home = makeHome('floor');
  const port = 20000 + Math.floor(Math.random() * 20000);
  const t0 = Date.now();
  const child = spawn(floorPath, [], {
    env: {
      PATH: process.env.PATH, HOME: home.root, ...desktop.env,
      XDG_DATA_HOME: home.data, XDG_STATE_HOME: home.state, XDG_CONFIG_HOME: home.config, XDG_RUNTIME_DIR: home.runtime,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu', QT_QPA_PLATFORM: 'xcb',
    },
    stdio: 'ignore',
  });
  try {
    return (await firstPaint(port)) - t0;
  } finally {
    child.kill('SIGKILL');
    await new Promise((r) => child.on('exit', r));
  }
}

async function programStart(desktop) {
  const t0 = Date.now();
  const app = await startApp({ desktop });
  const main = await app.page('main');
  const painted = await waitFor('first paint', () => main.evaluate(PAINT), { interval: 50 });
  return { ms: painted - t0, app };
}

function rssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
}

function descendants(pid) {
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

const desktop = await startDesktop();
try {
  const floor = [];
  const prog = [];
  let last;
  for (let i = 0; i < RUNS; i++) {
    floor.push(await floorStart(desktop));
    const { ms, app } = await programStart(desktop);
    prog.push(ms);
    if (i < RUNS - 1) await app.quit();
    else last = app;
  }
  console.log(`start to main page painted: median ${median(prog)} ms (runs ${prog.join(', ')})`);
  console.log(`bare window floor:          median ${median(floor)} ms (runs ${floor.join(', ')})`);

  const main = await last.page('main');
  const loop = (body) => `(async () => {
    const t = [];
    for (let i = 0; i < 1000; i++) { const s = performance.now(); await ${body}; t.push(performance.now() - s); }
    return t;
  })()`;
  const rpc = await main.evaluate(loop(`window.__CORVANE_IPC__.invoke('corvane_call', { method: 'corvane.todo.list', params: {} })`));
  const bare = await main.evaluate(loop('Promise.resolve(1)'));
  const f = (x) => x.toFixed(3);
  console.log(`corvane_call corvane.todo.list: median ${f(median(rpc))} ms, p99 ${f(pct(rpc, 99))} ms (1000 calls)`);
  console.log(`in-page resolved promise:       median ${f(median(bare))} ms, p99 ${f(pct(bare, 99))} ms`);

  for (const w of ['widget-todayTasks', 'widget-calendar', 'widget-pomodoro']) await last.page(w);
  await sleep(2000);
  const pid = last.child.pid;
  const kids = descendants(pid);
  const own = rssKiB(pid);
  const total = kids.reduce((s, k) => s + rssKiB(k), own);
  console.log(`resident memory, four windows: program ${(own / 1024).toFixed(1)} MiB; with ${kids.length} engine processes ${(total / 1024).toFixed(1)} MiB`);
  await last.quit();
} finally {
  await desktop.close();
}
void repoRoot;
