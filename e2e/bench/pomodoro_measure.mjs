// Pomodoro figures, measured in one run (not a test): the one-second tick as
// the page sees it over a minute (scheduler timer -> pomodoro module -> state
// -> page), the session-end event's arrival in the page, the program's idle
// CPU with the timer running and the main window hidden, and the pomodoro
// widget's 250 ms countdown while the main page renders a month of 10,000
// tasks, beside the same widget with the main page idle.
//   node bench/pomodoro_measure.mjs            (after building build/)
//   PARTS=busy VARIANTS='|--process-per-site' node bench/pomodoro_measure.mjs
// PARTS picks among tick, idle and busy; VARIANTS lists extra engine switches
// for the busy part, one program start each, taken in turns RUNS times.
import { readFileSync, readdirSync } from 'node:fs';
import { click as clickSel, firstStart, makeHome, sleep, startApp, startDesktop, waitFor, waitSel } from '../lib/harness.mjs';
import { CALENDAR_CLICK, SHOWN, programFlagsEnv, seedTasks } from './procs.mjs';

const PARTS = new Set((process.env.PARTS ?? 'tick,idle,busy').split(','));
const VARIANTS = (process.env.VARIANTS ?? process.env.PROGRAM_FLAGS ?? '').split('|');
const RUNS = Number(process.env.RUNS ?? 1);
const TASKS = Number(process.env.TASKS ?? 10000);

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


// In the widget: every run of a 250 ms timer, as the widget's own countdown
// is scheduled, and every change of the time shown with the frame after it.
const WIDGET_PROBE = `(() => {
  const p = (window.__busyProbe = { runs: [], shown: [] });
  p.timer = setInterval(() => p.runs.push(performance.now()), 250);
  const el = document.querySelector('.widget-pomo-time');
  p.mo = new MutationObserver(() => {
    const t = performance.now();
    requestAnimationFrame(() => p.shown.push([t, performance.now(), el.textContent]));
  });
  p.mo.observe(el, { subtree: true, childList: true, characterData: true });
  return true;
})()`;
const WIDGET_PROBE_TAKE = `(() => {
  const p = window.__busyProbe;
  clearInterval(p.timer);
  p.mo.disconnect();
  return { runs: p.runs, shown: p.shown };
})()`;
// In the main page: the tasks that held its thread for 50 ms or more.
const LONG_TASKS = `(() => {
  const l = (window.__longTasks = []);
  new PerformanceObserver((list) => { for (const e of list.getEntries()) l.push(e.duration); }).observe({ entryTypes: ['longtask'] });
  return true;
})()`;

function widgetFigures({ runs, shown }) {
  const gaps = runs.slice(1).map((t, i) => t - runs[i]);
  const seconds = shown.slice(1).map(([t], i) => t - shown[i][0]);
  const painted = shown.map(([t, frame]) => frame - t);
  return { gaps, seconds, painted };
}

// One start: 10,000 tasks, the pomodoro widget shown and counting down; the
// widget's timers first with the main page idle, then while the main page
// opens the month of its calendar eight times.
async function busyRun(desktop, flags) {
  const app = await startApp({ desktop, env: programFlagsEnv(flags) });
  try {
    const main = await app.page('main');
    await seedTasks(main, TASKS);
    await firstStart(main);
    await waitSel(main, '.sidebar [data-view=calendar]');
    await rpc(main, 'corvane.pomodoro.reset');
    await main.invoke('corvane_widget_set_visible', { id: 'pomodoro', visible: true });
    const widget = await app.page('widget-pomodoro');
    await waitSel(widget, '.widget-pomo-time', 30000);
    await rpc(main, 'corvane.pomodoro.start');
    const startText = await widget.evaluate("document.querySelector('.widget-pomo-time').textContent");
    await waitFor('the widget counting down', async () =>
      (await widget.evaluate("document.querySelector('.widget-pomo-time').textContent")) !== startText, { timeout: 10000, interval: 100 });
    await sleep(1000);

    await widget.evaluate(WIDGET_PROBE);
    await sleep(8000);
    const idle = widgetFigures(await widget.evaluate(WIDGET_PROBE_TAKE));

    await main.evaluate(LONG_TASKS);
    await widget.evaluate(WIDGET_PROBE);
    const clicks = [];
    for (let i = 0; i < 8; i++) {
      clicks.push((await main.evaluate(CALENDAR_CLICK)).settled);
      await clickSel(main, '.sidebar [data-view=today]');
      await waitFor('the calendar gone', () => main.evaluate(`!document.querySelector('${SHOWN} .calendar-grid')`));
      await sleep(300);
    }
    const busy = widgetFigures(await widget.evaluate(WIDGET_PROBE_TAKE));
    const longTasks = await main.evaluate('window.__longTasks');
    return { idle, busy, clicks, longTasks };
  } finally {
    await app.quit();
  }
}

function printBusy(flags, runs) {
  const all = (pick) => runs.flatMap(pick);
  const f = (xs) => `median ${pct(xs, 50).toFixed(0)} ms, p95 ${pct(xs, 95).toFixed(0)} ms, max ${Math.max(...xs).toFixed(0)} ms`;
  console.log(`pomodoro widget, ${TASKS} tasks, engine switches "${flags.trim() || 'as built'}" (${runs.length} start(s)):`);
  console.log(`  main page idle, the widget's 250 ms timer run to run: ${f(all((r) => r.idle.gaps))}`);
  console.log(`  main page idle, shown second to second:               ${f(all((r) => r.idle.seconds))}`);
  console.log(`  month opened 8 times, the widget's 250 ms timer:       ${f(all((r) => r.busy.gaps))}`);
  console.log(`  month opened 8 times, shown second to second:          ${f(all((r) => r.busy.seconds))}`);
  console.log(`  month opened 8 times, change of the shown time to its frame: ${f(all((r) => r.busy.painted))}`);
  const lt = all((r) => r.longTasks);
  console.log(`  the main page meanwhile: calendar click to month ${f(all((r) => r.clicks))}; ${lt.length} long tasks, longest ${lt.length ? Math.max(...lt).toFixed(0) : 0} ms`);
}

const desktop = await startDesktop();
try {
  if (PARTS.has('tick') || PARTS.has('idle')) {
    const app = await startApp({ desktop, home: makeHome('pomodoro-measure'), env: programFlagsEnv() });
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
      if (PARTS.has('tick')) {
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
      }
      if (PARTS.has('idle')) {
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
      }
    } finally {
      await app.kill();
    }
  }
  if (PARTS.has('busy')) {
    const results = VARIANTS.map(() => []);
    for (let i = 0; i < RUNS; i++) for (const [k, flags] of VARIANTS.entries()) results[k].push(await busyRun(desktop, flags));
    VARIANTS.forEach((flags, k) => printBusy(flags, results[k]));
  }
} finally {
  await desktop.close();
}
