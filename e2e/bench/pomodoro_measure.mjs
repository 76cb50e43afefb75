// Pomodoro figures, measured in one run (not a test): the one-second tick as
// the page sees it over a minute (scheduler timer -> pomodoro module -> state
// -> page), the session-end event's arrival in the page, and the program's
// idle CPU with the timer running and the main window hidden.
//   node bench/pomodoro_measure.mjs            (after building build/)
import { readFileSync, readdirSync } from 'node:fs';
import { makeHome, sleep, startApp, startDesktop, waitFor } from '../lib/harness.mjs';

const q = (s) => JSON.stringify(s);
const click = (page, sel) => page.evaluate(`document.querySelector(${q(sel)}).click(), true`);
const exists = (page, sel) => page.evaluate(`!!document.querySelector(${q(sel)})`);
const rpc = (page, method, params = {}) => page.invoke('corvane_call', { method, params });
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};

// The program and the web engine's processes it started, by walking /proc.
function processTree(root) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return out;
}

function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += Number(f[11]) + Number(f[12]); // utime + stime
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

const desktop = await startDesktop();
const app = await startApp({ desktop, home: makeHome('pomodoro-measure') });
try {
  const main = await app.page('main');
  await waitFor('welcome', () => exists(main, '.welcome'));
  await sleep(400);
  await click(main, '.welcome');
  await waitFor('setup', () => exists(main, '.setup-next-btn'));
  await click(main, '.setup-next-btn');
  await waitFor('finish', () => exists(main, '.setup-finish-btn'));
  await click(main, '.setup-finish-btn');
  await waitFor('dashboard', () => exists(main, '.dashboard'));
  await rpc(main, 'corvane.pomodoro.set_settings', { patch: { workDuration: 1, autoStartBreak: false } });
  await rpc(main, 'corvane.pomodoro.reset');

  // In the page: the completion event, and get_state every 50 ms with its round trip.
  await main.evaluate(`(() => {
    const m = (window.__tickProbe = { samples: [], completedAt: null, trips: [] });
    const ipc = window.__CORVANE_IPC__;
    ipc.addListener('corvane:pomodoro:session_completed', () => { m.completedAt = Date.now(); });
    ipc.invoke('plugin:event|listen', { event: 'corvane:pomodoro:session_completed' });
    m.timer = setInterval(async () => {
      const t0 = performance.now();
      const s = await ipc.invoke('corvane_call', { method: 'corvane.pomodoro.get_state', params: {} });
      m.trips.push(performance.now() - t0);
      m.samples.push([Date.now(), s.timeLeft, s.isRunning]);
    }, 50);
    return true;
  })()`);
  const startedAt = Date.now();
  await rpc(main, 'corvane.pomodoro.start');
  await waitFor('the session end', () => main.evaluate('window.__tickProbe.completedAt'), { timeout: 90000, interval: 500 });
  const probe = await main.evaluate('(() => { clearInterval(window.__tickProbe.timer); return window.__tickProbe })()');

  // When each new time left was first seen, relative to the start request.
  const firstSeen = new Map();
  for (const [t, left] of probe.samples) if (!firstSeen.has(left)) firstSeen.set(left, t);
  const seen = [...firstSeen.entries()].filter(([left]) => left < 60 && left > 0).sort((a, b) => b[0] - a[0]);
  const gaps = seen.slice(1).map(([, t], i) => t - seen[i][1]);
  const lateness = seen.map(([left, t]) => t - startedAt - (60 - left) * 1000);
  const endLate = probe.completedAt - startedAt - 60000;
  console.log(`tick path over one minute (${seen.length} ticks seen by the page, get_state sampled every 50 ms):`);
  console.log(`  tick to tick as seen: median ${pct(gaps, 50)} ms, p95 ${pct(gaps, 95)} ms, min ${Math.min(...gaps)} ms, max ${Math.max(...gaps)} ms`);
  console.log(`  each tick's lag behind start + k s (includes the 50 ms sampling): median ${pct(lateness, 50)} ms, p95 ${pct(lateness, 95)} ms, last ${lateness.at(-1)} ms`);
  console.log(`  session-end event in the page: ${endLate} ms after start + 60 s`);
  console.log(`  get_state round trip while running: median ${pct(probe.trips, 50).toFixed(2)} ms, p95 ${pct(probe.trips, 95).toFixed(2)} ms`);

  // Idle CPU with the timer running and the main window hidden.
  await rpc(main, 'corvane.pomodoro.start');
  await main.invoke('plugin:window|hide', { label: 'main' });
  await sleep(5000);
  const pids = processTree(app.child.pid);
  const hz = 100;
  const span = 30;
  const before = cpuTicks(pids);
  const mainBefore = cpuTicks([app.child.pid]);
  await sleep(span * 1000);
  const used = cpuTicks(pids) - before;
  const mainUsed = cpuTicks([app.child.pid]) - mainBefore;
  const state = await rpc(main, 'corvane.pomodoro.get_state');
  console.log(`idle CPU over ${span} s, timer running (${state.isRunning ? 'running' : 'stopped'}, ${state.timeLeft} s left), main window hidden:`);
  console.log(`  program and its ${pids.length - 1} web engine processes: ${((used / hz / span) * 100).toFixed(2)} % of one core`);
  console.log(`  the program's own process: ${((mainUsed / hz / span) * 100).toFixed(2)} % of one core`);
} finally {
  await app.kill();
  await desktop.close();
}
