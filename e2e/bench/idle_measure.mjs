// Idle CPU, measured in one run (not a test): the program left alone on its
// Today view, then on its settings view, which runs no timer of its own (what
// is left there is the engine's), then with its three widgets shown, then
// hidden to the tray (the main window and the widgets hidden, their pages
// kept), with nothing running, beside the bare-window floor idle over the
// same seconds. With
// BASELINE_BIN that program idles beside this build over the same seconds,
// so a busy machine weighs on both alike.
//   node bench/idle_measure.mjs                 (after building build/)
//   SPAN=60 SETTLE=30 BASELINE_BIN=/old/build/src/lib/corvane node bench/idle_measure.mjs
import { readdirSync, readFileSync } from 'node:fs';
import { click, firstStart, sleep, startApp, startDesktop, waitSel } from '../lib/harness.mjs';
import { namedProcesses, programFlagsEnv, startFloor } from './procs.mjs';

const SPAN = Number(process.env.SPAN ?? 30);
// A page that has just loaded keeps its renderer busy for half a minute or
// so (compiling, collecting, sizing its caches), and a widget page shown for
// the first time wakes up too: each state is measured once that has passed.
const SETTLE = Number(process.env.SETTLE ?? 30);
const BASELINE = process.env.BASELINE_BIN;
const WIDGETS = ['todayTasks', 'calendar', 'pomodoro'];
// THREADS=1 also prints, for each process, its threads that ran in the span:
// their share of a core and how often each was put on a processor, which
// tells which timer or message wakes which process.
const THREADS = process.env.THREADS === '1';
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// The time each thread of the process was on a processor, in nanoseconds,
// from the scheduler's own account: the clock ticks of utime and stime count
// in steps of 10 ms, so over 30 s a process moved in steps of 0.03 % of a
// core, as large as the differences measured here.
// Each thread's time, its count of runs (times put on a processor) and its name.
function threadTimes(pid) {
  const times = new Map();
  let tasks;
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return times;
  }
  for (const t of tasks) {
    try {
      const [ns, , runs] = readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ');
      const name = THREADS ? readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim() : '';
      times.set(t, { ns: Number(ns), runs: Number(runs), name });
    } catch {
      // ended meanwhile
    }
  }
  return times;
}

// The threads alive at `after` that ran since `before`, busiest first.
function threadsThatRan(before, after) {
  const out = [];
  for (const [t, { ns, runs, name }] of after) {
    const ran = runs - (before.get(t)?.runs ?? 0);
    if (ran > 0) out.push({ name, ns: ns - (before.get(t)?.ns ?? 0), runs: ran });
  }
  return out.sort((a, b) => b.ns - a.ns);
}

// The time spent between two readings: what the threads alive at the second
// spent since the first (all of it, for those started since). The engine's
// pools end idle threads now and then; what such a thread spent in the span
// is not counted, a little less than the truth.
function timeSpent(before, after) {
  let sum = 0;
  for (const [t, { ns }] of after) sum += ns - (before.get(t)?.ns ?? 0);
  return sum;
}

// How often the process's main thread was put on a processor: a wake-up
// costs about the same whatever woke it, so this tells timers and messages
// from the work they do.
function mainThreadRuns(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[2]);
  } catch {
    return 0;
  }
}

// Every process of each tree, named, with its CPU time and its main
// thread's runs over SPAN seconds.
async function idleOver(roots) {
  const trees = roots.map(({ name, pid }) => ({ name, procs: namedProcesses(pid) }));
  const before = trees.map((t) => t.procs.map((p) => [threadTimes(p.pid), mainThreadRuns(p.pid)]));
  await sleep(SPAN * 1000);
  return trees.map((t, i) => ({
    name: t.name,
    procs: t.procs.map((p, k) => {
      const after = threadTimes(p.pid);
      return {
        name: p.name,
        pct: (timeSpent(before[i][k][0], after) / 1e9 / SPAN) * 100,
        runs: (mainThreadRuns(p.pid) - before[i][k][1]) / SPAN,
        threads: THREADS ? threadsThatRan(before[i][k][0], after) : [],
      };
    }),
  }));
}

function print(state, results) {
  console.log(`idle CPU over ${SPAN} s, ${state} (load average ${loadavg()}):`);
  for (const { name, procs } of results) {
    const total = procs.reduce((s, p) => s + p.pct, 0);
    const busy = procs.filter((p) => p.pct >= 0.005).map((p) => `${p.name} ${p.pct.toFixed(3)} [${p.runs.toFixed(1)}/s]`);
    console.log(`  ${name.padEnd(12)} ${total.toFixed(3).padStart(6)} % of a core  (${busy.join(', ') || 'nothing'}; [main thread runs a second])`);
    if (!THREADS) continue;
    for (const p of procs.filter((x) => x.threads.length)) {
      const threads = p.threads.map((t) => `${t.name} ${((t.ns / 1e9 / SPAN) * 100).toFixed(3)} [${(t.runs / SPAN).toFixed(1)}/s]`);
      console.log(`      ${p.name}: ${threads.join(', ')}`);
    }
  }
}

async function prepare(desktop, name, program) {
  const app = await startApp({ desktop, env: programFlagsEnv(), ...(program ? { program } : {}) });
  const main = await app.page('main');
  await firstStart(main);
  await waitSel(main, '.today-view');
  return { name, app, main };
}

const desktop = await startDesktop();
try {
  const runs = [];
  if (BASELINE) runs.push(await prepare(desktop, 'baseline', BASELINE));
  runs.push(await prepare(desktop, 'this build'));
  const floor = startFloor(desktop);
  try {
    const roots = [...runs.map((r) => ({ name: r.name, pid: r.app.child.pid })), { name: 'floor', pid: floor.child.pid }];
    await sleep(SETTLE * 1000);
    print('Today view, nothing running', await idleOver(roots));

    // The settings view runs no timer of its own: what is left is the engine's.
    for (const r of runs) await click(r.main, '.sidebar [data-view=settings]');
    await sleep(SETTLE * 1000);
    print('settings view (no timer of the page\'s own)', await idleOver(roots));
    for (const r of runs) await click(r.main, '.sidebar [data-view=today]');
    for (const r of runs) await waitSel(r.main, '.today-view');

    for (const r of runs) for (const id of WIDGETS) await r.main.invoke('corvane_widget_set_visible', { id, visible: true });
    for (const r of runs) for (const id of WIDGETS) await waitSel(await r.app.page(`widget-${id}`), '.widget-container', 30000);
    await sleep(SETTLE * 1000);
    print('Today view and the three widgets shown', await idleOver(roots));

    for (const r of runs) {
      for (const id of WIDGETS) await r.main.invoke('corvane_widget_set_visible', { id, visible: false });
      await r.main.invoke('plugin:window|hide', { label: 'main' });
    }
    await sleep(SETTLE * 1000);
    print('hidden to the tray (main window and widgets hidden)', await idleOver(roots));
  } finally {
    await floor.stop();
    for (const r of runs) await r.app.quit();
  }
} finally {
  await desktop.close();
}
