// Shell and page figures, measured in one run (not a test): process start to
// the main page's first contentful paint beside the bare-window floor, the
// round trip of corvane_call from the page beside a promise that resolves at
// once, the private memory of the program with its four windows beside four
// bare web views on one profile, and, at 10,000 tasks, "corvane.todo.list"
// from the page and a click on the calendar tab to the month painted.
//   node bench/measure.mjs            (after building build/)
//   PARTS=start RUNS=9 PROGRAM_FLAGS=--process-per-site node bench/measure.mjs
// With BASELINE_BIN, the start is also measured for that program, taking turns
// with this build and the floor, and printed beside them.
//   PARTS=start BASELINE_BIN=/old/build/src/lib/corvane node bench/measure.mjs
import { readFileSync, readlinkSync } from 'node:fs';
import CDP from 'chrome-remote-interface';
import { click, firstStart, startApp, startDesktop, sleep, waitFor, waitSel } from '../lib/harness.mjs';
import { CALENDAR_CLICK, median, namedProcesses, programFlagsEnv, rollup, seedTasks, SHOWN, startFloor, startFloorWithWidgets } from './procs.mjs';

const RUNS = Number(process.env.RUNS ?? 5);
// Which figures: start (with the call round trip), memory, tasks.
const PARTS = new Set((process.env.PARTS ?? 'start,memory,tasks').split(','));

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

// The first contentful paint, and the steps before it, as times since the epoch.
const PAINT = `(() => {
  const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
  if (!e) return null;
  const n = performance.getEntriesByType('navigation')[0];
  const at = (t) => performance.timeOrigin + t;
  return { navigation: performance.timeOrigin, document: at(n.responseEnd), parsed: at(n.domContentLoadedEventEnd), painted: at(e.startTime) };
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

// Milliseconds from the process start to each step.
const since = (t0, steps) => Object.fromEntries(Object.entries(steps).map(([k, t]) => [k, Math.round(t - t0)]));

async function floorStart(desktop) {
  const t0 = Date.now();
  const { port, stop } = startFloor(desktop);
  try {
    return since(t0, await firstPaint(port));
  } finally {
    await stop();
  }
}

const BASELINE = process.env.BASELINE_BIN;

async function programStart(desktop, program = undefined) {
  const t0 = Date.now();
  const app = await startApp({ desktop, env: programFlagsEnv(), ...(program ? { program } : {}) });
  const main = await app.page('main');
  const steps = await waitFor('first paint', () => main.evaluate(PAINT), { interval: 50 });
  return { steps: since(t0, steps), app };
}

function printSteps(what, runs) {
  const step = (k) => median(runs.map((r) => r[k]));
  console.log(
    `  ${what}: navigation started ${step('navigation')} ms, document received ${step('document')} ms, ` +
      `scripts run (DOMContentLoaded) ${step('parsed')} ms, first contentful paint ${step('painted')} ms (medians)`,
  );
}

const TASKS = Number(process.env.TASKS ?? 10000);
// Every start has a home of its own, so each passes the set-up.
async function openDashboard(page) {
  await firstStart(page);
  await waitSel(page, '.sidebar [data-view=calendar]');
}

function smapsRollup(pid) {
  const r = rollup(pid);
  if (!r) throw new Error(`process ${pid} ended while it was measured`);
  return r;
}

// Private pages of the executable's own file mappings (read-only data such as
// the embedded asset table, and code) in one process.
function fileUss(pid, file) {
  let kib = 0;
  let inFile = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) inFile = head[1] === file;
    else if (inFile) {
      const m = /^Private_(?:Clean|Dirty):\s+(\d+)/.exec(line);
      if (m) kib += Number(m[1]);
    }
  }
  return kib;
}

// The engine's own name for a process (its type and utility sub-type); a
// renderer that kept its zygote's command line is named by the shared list.
function processKind(pid, named) {
  const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
  const sub = /--utility-sub-type=(\S+)/.exec(cmd)?.[1];
  return `${named}${sub ? ` (${sub})` : ''}`;
}

// Garbage collected in every page, then the process tree's memory and each
// page's JS heap.
async function settledMemory(pid, port) {
  await sleep(2000);
  const heaps = {};
  const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  for (const t of list.filter((x) => x.type === 'page')) {
    const c = await CDP({ host: '127.0.0.1', port, target: t.id, local: true });
    try {
      await c.HeapProfiler.collectGarbage();
      const h = await c.Runtime.getHeapUsage();
      const label = (await c.Runtime.evaluate({ expression: 'window.__CORVANE_IPC__?.label ?? location.pathname', returnByValue: true })).result.value;
      heaps[`${label}`] = h.usedSize;
    } finally {
      await c.close();
    }
  }
  await sleep(1000);
  const exe = readlinkSync(`/proc/${pid}/exe`);
  const procs = namedProcesses(pid).map(({ pid: p, name }) => ({ pid: p, kind: processKind(p, name), ...smapsRollup(p) }));
  const sum = (k) => procs.reduce((s, p) => s + p[k], 0);
  return { procs, uss: sum('uss'), pss: sum('pss'), rss: sum('rss'), dirty: sum('dirty'), exeUss: fileUss(pid, exe), heaps };
}

function printMemory(what, m) {
  const mib = (k) => (k / 1024).toFixed(1);
  console.log(
    `${what}: USS ${mib(m.uss)} MiB (private dirty ${mib(m.dirty)} MiB), PSS ${mib(m.pss)} MiB, RSS ${mib(m.rss)} MiB; ` +
      `the shell's private pages of its own file ${mib(m.exeUss)} MiB`,
  );
  for (const p of m.procs) {
    console.log(`  ${p.kind.padEnd(24)} USS ${mib(p.uss).padStart(6)} MiB  private dirty ${mib(p.dirty).padStart(6)} MiB  PSS ${mib(p.pss).padStart(6)} MiB`);
  }
}

async function floorMemory(desktop) {
  const { child, port, stop } = await startFloorWithWidgets(desktop);
  try {
    return await settledMemory(child.pid, port);
  } finally {
    await stop();
  }
}

const desktop = await startDesktop();
try {
  const f = (x) => x.toFixed(3);
  let last;
  if (PARTS.has('start')) {
    const floor = [];
    const prog = [];
    const progSteps = [];
    const floorSteps = [];
    const baseSteps = [];
    for (let i = 0; i < RUNS; i++) {
      floorSteps.push(await floorStart(desktop));
      floor.push(floorSteps.at(-1).painted);
      if (BASELINE) {
        const { steps, app } = await programStart(desktop, BASELINE);
        baseSteps.push(steps);
        await app.quit();
      }
      const { steps, app } = await programStart(desktop);
      progSteps.push(steps);
      prog.push(steps.painted);
      if (i < RUNS - 1) await app.quit();
      else last = app;
    }
    console.log(`start to main page painted: median ${median(prog)} ms (runs ${prog.join(', ')})`);
    console.log(`bare window floor:          median ${median(floor)} ms (runs ${floor.join(', ')})`);
    if (BASELINE) {
      const base = baseSteps.map((s) => s.painted);
      console.log(`baseline program:           median ${median(base)} ms (runs ${base.join(', ')})`);
    }
    printSteps('program', progSteps);
    if (BASELINE) printSteps('baseline', baseSteps);
    printSteps('floor  ', floorSteps);
    // The welcome screen shows its texts 300 ms after it mounts, on purpose.
    console.log(`start beside the floor and the welcome screen's 300 ms: ${(median(prog) / (median(floor) + 300)).toFixed(2)}x`);
    if (BASELINE) {
      const base = median(baseSteps.map((s) => s.painted));
      console.log(`  baseline beside the same: ${(base / (median(floor) + 300)).toFixed(2)}x; this build beside the baseline: ${(median(prog) / base).toFixed(2)}x`);
    }

    const main = await last.page('main');
    const loop = (body) => `(async () => {
      const t = [];
      for (let i = 0; i < 1000; i++) { const s = performance.now(); await ${body}; t.push(performance.now() - s); }
      return t;
    })()`;
    const rpc = await main.evaluate(loop(`window.__CORVANE_IPC__.invoke('corvane_call', { method: 'corvane.todo.list', params: {} })`));
    const bare = await main.evaluate(loop('Promise.resolve(1)'));
    console.log(`corvane_call corvane.todo.list: median ${f(median(rpc))} ms, p99 ${f(pct(rpc, 99))} ms (1000 calls)`);
    console.log(`in-page resolved promise:       median ${f(median(bare))} ms, p99 ${f(pct(bare, 99))} ms`);
  }

  if (PARTS.has('memory')) {
    // The dashboard on its home view and the three widgets shown, beside the
    // floor with the same four windows.
    last ??= await startApp({ desktop, env: programFlagsEnv() });
    const main = await last.page('main');
    await openDashboard(main);
    for (const id of ['todayTasks', 'calendar', 'pomodoro']) await main.invoke('corvane_widget_set_visible', { id, visible: true });
    for (const w of ['widget-todayTasks', 'widget-calendar', 'widget-pomodoro']) await waitSel(await last.page(w), '.widget-container', 30000);
    const progMem = await settledMemory(last.child.pid, last.port);
    // Alone, so neither shares the engine's library pages with the other.
    await last.quit();
    last = null;
    const floorMem = await floorMemory(desktop);
    printMemory('program, four windows', progMem);
    printMemory('floor, four bare views', floorMem);
    const mib = (k) => (k / 1024).toFixed(1);
    console.log(
      `private memory (USS), four windows: ${mib(progMem.uss)} MiB beside the floor's ${mib(floorMem.uss)} MiB: ` +
        `${(progMem.uss / floorMem.uss).toFixed(2)}x (private dirty ${(progMem.dirty / floorMem.dirty).toFixed(2)}x, PSS ${(progMem.pss / floorMem.pss).toFixed(2)}x)`,
    );
    for (const [label, heap] of Object.entries(progMem.heaps)) console.log(`  JS heap used, ${label}: ${mib(heap / 1024)} MiB`);
  }
  if (last) await last.quit();

  if (PARTS.has('tasks')) {
    // 10,000 tasks, read by the dashboard of a new start.
    last = await startApp({ desktop, env: programFlagsEnv() });
    const main = await last.page('main');
    await seedTasks(main, TASKS);
    await openDashboard(main);
    const list = [];
    for (let i = 0; i < 21; i++) {
      list.push(
        await main.evaluate(`(async () => {
          const s = performance.now();
          const r = await window.__CORVANE_IPC__.invoke('corvane_call', { method: 'corvane.todo.list', params: {} });
          if (!Array.isArray(r) || r.length < ${TASKS}) throw new Error('short list: ' + (r && r.length));
          return performance.now() - s;
        })()`),
      );
    }
    console.log(`corvane.todo.list from the page, ${TASKS} tasks: median ${f(median(list.slice(1)))} ms, max ${f(Math.max(...list.slice(1)))} ms (first ${f(list[0])} ms, 20 more calls)`);
    // The first read after a write: one task toggled (not timed), then the
    // list.
    const afterWrite = [];
    for (let i = 0; i < 10; i++) {
      afterWrite.push(
        await main.evaluate(`(async () => {
          const call = (method, params) => window.__CORVANE_IPC__.invoke('corvane_call', { method, params });
          await call('corvane.todo.toggle', { id: 'bench-1' });
          const s = performance.now();
          const r = await call('corvane.todo.list', {});
          if (!Array.isArray(r) || r.length < ${TASKS}) throw new Error('short list: ' + (r && r.length));
          return performance.now() - s;
        })()`),
      );
    }
    console.log(`corvane.todo.list from the page after a toggle, ${TASKS} tasks: median ${f(median(afterWrite))} ms, max ${f(Math.max(...afterWrite))} ms (10 calls)`);

    const clicks = [];
    let first;
    for (let i = 0; i < 8; i++) {
      const r = await main.evaluate(CALENDAR_CLICK);
      if (i === 0) first = r;
      else clicks.push(r.settled);
      await click(main, '.sidebar [data-view=today]');
      await waitFor('the calendar gone', () => main.evaluate(`!document.querySelector('${SHOWN} .calendar-grid')`));
      await sleep(300);
    }
    console.log(
      `calendar tab click to month painted, ${TASKS} tasks: median ${f(median(clicks))} ms, max ${f(Math.max(...clicks))} ms ` +
        `(runs ${clicks.map(f).join(', ')}; first visit ${f(first.settled)} ms, ${first.chips} chips)`,
    );
    await last.quit();
  }
} finally {
  await desktop.close();
}
