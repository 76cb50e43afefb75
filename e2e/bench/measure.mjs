// Shell and page figures, measured in one run (not a test): process start to
// the main page's first contentful paint beside the bare-window floor, the
// round trip of corvane_call from the page beside a promise that resolves at
// once, the private memory of the program with its four windows beside four
// bare web views on one profile, and, at 10,000 tasks, "corvane.todo.list"
// from the page and a click on the calendar tab to the month painted.
//   node bench/measure.mjs            (after building build/)
import { readFileSync, readlinkSync } from 'node:fs';
import CDP from 'chrome-remote-interface';
import { click, firstStart, startApp, startDesktop, sleep, waitFor, waitSel } from '../lib/harness.mjs';
import { descendants, median, startFloor, startFloorWithWidgets } from './procs.mjs';

const RUNS = Number(process.env.RUNS ?? 5);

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
  const t0 = Date.now();
  const { port, stop } = startFloor(desktop);
  try {
    return (await firstPaint(port)) - t0;
  } finally {
    await stop();
  }
}

async function programStart(desktop) {
  const t0 = Date.now();
  const app = await startApp({ desktop });
  const main = await app.page('main');
  const painted = await waitFor('first paint', () => main.evaluate(PAINT), { interval: 50 });
  return { ms: painted - t0, app };
}

const TASKS = Number(process.env.TASKS ?? 10000);
// Every start has a home of its own, so each passes the set-up.
async function openDashboard(page) {
  await firstStart(page);
  await waitSel(page, '.sidebar [data-view=calendar]');
}

// Tasks over two years around today, a tenth of them repeating, a quarter timed.
async function seedTasks(page, n) {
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

// Click on the calendar tab to the end of the last frame that changed the
// view (a frame that changes nothing more ends the measurement).
const CALENDAR_CLICK = `(async () => {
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
    const grid = document.querySelector('.calendar-grid .task-chip');
    if (changed || !grid) { settled = null; continue; }
    if (settled === null) settled = performance.now() - t0;
    if (i > 3) break;
  }
  mo.disconnect();
  if (settled === null) throw new Error('the month did not settle');
  return { settled, chips: document.querySelectorAll('.calendar-grid .task-chip').length };
})()`;

function smapsRollup(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  return { rss: field('Rss'), pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty'), dirty: field('Private_Dirty') };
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

function processKind(pid) {
  // The engine rewrites its processes' command lines into one text.
  const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
  const type = /--type=(\S+)/.exec(cmd)?.[1];
  const sub = /--utility-sub-type=(\S+)/.exec(cmd)?.[1];
  return type ? `${type}${sub ? ` (${sub})` : ''}` : 'shell';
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
  const procs = [pid, ...descendants(pid)].map((p) => ({ pid: p, kind: processKind(p), ...smapsRollup(p) }));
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

  let main = await last.page('main');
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

  // Memory: the dashboard on its home view and the three widgets shown,
  // beside the floor with the same four windows.
  await openDashboard(main);
  for (const id of ['todayTasks', 'calendar', 'pomodoro']) await main.invoke('corvane_widget_set_visible', { id, visible: true });
  for (const w of ['widget-todayTasks', 'widget-calendar', 'widget-pomodoro']) await waitSel(await last.page(w), '.widget-container', 30000);
  const progMem = await settledMemory(last.child.pid, last.port);
  // Alone, so neither shares the engine's library pages with the other.
  await last.quit();
  const floorMem = await floorMemory(desktop);
  printMemory('program, four windows', progMem);
  printMemory('floor, four bare views', floorMem);
  const mib = (k) => (k / 1024).toFixed(1);
  console.log(
    `private memory (USS), four windows: ${mib(progMem.uss)} MiB beside the floor's ${mib(floorMem.uss)} MiB: ` +
      `${(progMem.uss / floorMem.uss).toFixed(2)}x (private dirty ${(progMem.dirty / floorMem.dirty).toFixed(2)}x, PSS ${(progMem.pss / floorMem.pss).toFixed(2)}x)`,
  );
  for (const [label, heap] of Object.entries(progMem.heaps)) console.log(`  JS heap used, ${label}: ${mib(heap / 1024)} MiB`);

  // 10,000 tasks, read by the dashboard of a new start.
  last = await startApp({ desktop });
  main = await last.page('main');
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

  const clicks = [];
  let first;
  for (let i = 0; i < 8; i++) {
    const r = await main.evaluate(CALENDAR_CLICK);
    if (i === 0) first = r;
    else clicks.push(r.settled);
    await click(main, '.sidebar [data-view=today]');
    await waitFor('the calendar gone', () => main.evaluate("!document.querySelector('.calendar-grid')"));
    await sleep(300);
  }
  console.log(
    `calendar tab click to month painted, ${TASKS} tasks: median ${f(median(clicks))} ms, max ${f(Math.max(...clicks))} ms ` +
      `(runs ${clicks.map(f).join(', ')}; first visit ${f(first.settled)} ms, ${first.chips} chips)`,
  );
  await last.quit();
} finally {
  await desktop.close();
}
