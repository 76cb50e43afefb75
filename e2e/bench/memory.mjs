// The memory of the program with its four windows beside four bare web views
// on one profile, measured RUNS times, program and floor taking turns so that
// both see the same machine, with each process's private pages split into the
// allocator's heap, other anonymous memory and file pages, and the faces of
// the base font each page has decoded (the largest share of a widget window)
// beside its JS heap, used and reserved.
//   RUNS=3 node bench/memory.mjs            (after building build/)
// With BASELINE_BIN, that program is measured too, in turn with this build and
// the floor, and printed beside them.
//   BASELINE_BIN=/old/build/src/lib/corvane node bench/memory.mjs
import CDP from 'chrome-remote-interface';
import { firstStart, sleep, startApp, startDesktop, waitSel } from '../lib/harness.mjs';
import { median, namedProcesses, privatePages, programFlagsEnv, startFloorWithWidgets } from './procs.mjs';

const RUNS = Number(process.env.RUNS ?? 3);
const WIDGETS = ['todayTasks', 'calendar', 'pomodoro'];
const mib = (k) => (k / 1024).toFixed(1);

// Garbage collected in every page, then every process of the tree, each page's
// renderer named by its window.
async function settled(pid, port) {
  await sleep(2000);
  const faces = {};
  const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  for (const t of list.filter((x) => x.type === 'page')) {
    const c = await CDP({ host: '127.0.0.1', port, target: t.id, local: true });
    try {
      await c.HeapProfiler.collectGarbage();
      const ask = (expression) => c.Runtime.evaluate({ expression, returnByValue: true }).then((r) => r.result.value);
      const label = (await ask('window.__CORVANE_IPC__?.label')) ?? `bare ${t.id.slice(0, 4)}`;
      const heap = await c.Runtime.getHeapUsage();
      const weights = await ask("[...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.weight).join(',')");
      faces[label] = `${weights}; JS heap ${mib(heap.usedSize / 1024)} of ${mib(heap.totalSize / 1024)} MiB`;
    } finally {
      await c.close();
    }
  }
  await sleep(1000);
  const procs = namedProcesses(pid).map(({ pid: p, name }) => ({ pid: p, kind: name.split(' ')[0], ...privatePages(p) }));
  const sum = (k) => procs.reduce((s, p) => s + p[k], 0);
  // The engine starts the windows' renderers in the order of the window list.
  const renderers = procs.filter((p) => p.kind === 'renderer').sort((a, b) => a.pid - b.pid);
  return { uss: sum('uss'), dirty: sum('dirty'), anonymous: sum('uss') - sum('file'), shell: procs.find((p) => p.kind === 'shell'), renderers, faces };
}

const BASELINE = process.env.BASELINE_BIN;

async function programRun(desktop, program = undefined) {
  const app = await startApp({ desktop, env: programFlagsEnv(), ...(program ? { program } : {}) });
  try {
    const main = await app.page('main');
    await firstStart(main);
    await waitSel(main, '.sidebar [data-view=calendar]');
    for (const id of WIDGETS) await main.invoke('corvane_widget_set_visible', { id, visible: true });
    for (const id of WIDGETS) await waitSel(await app.page(`widget-${id}`), '.widget-container', 30000);
    return await settled(app.child.pid, app.port);
  } finally {
    await app.quit();
  }
}

async function floorRun(desktop) {
  const { child, port, stop } = await startFloorWithWidgets(desktop);
  try {
    return await settled(child.pid, port);
  } finally {
    await stop();
  }
}

const row = (runs, pick) => {
  const part = (k) => mib(median(runs.map((r) => pick(r)[k])));
  return `USS ${part('uss').padStart(6)}  dirty ${part('dirty').padStart(6)}  (heap ${part('heap')}, other anonymous ${part('anon')}, files ${part('file')})`;
};

const desktop = await startDesktop();
try {
  const prog = [];
  const base = [];
  const floor = [];
  for (let i = 0; i < RUNS; i++) {
    prog.push(await programRun(desktop));
    if (BASELINE) base.push(await programRun(desktop, BASELINE));
    floor.push(await floorRun(desktop));
  }
  const shown = [['program, four windows', prog], ...(BASELINE ? [['baseline, four windows', base]] : []), ['floor, four bare views', floor]];
  for (const [what, runs] of shown) {
    console.log(`${what}: USS ${mib(median(runs.map((r) => r.uss)))} MiB, private dirty ${mib(median(runs.map((r) => r.dirty)))} MiB (medians of ${RUNS})`);
    console.log(`  shell                ${row(runs, (r) => r.shell)}`);
    // One renderer per window, unless the engine shares them.
    const windows = runs[0].renderers.length === 1 + WIDGETS.length ? ['main', ...WIDGETS] : [];
    runs[0].renderers.forEach((_, i) => console.log(`  renderer, ${(windows[i] ?? String(i + 1)).padEnd(10)} ${row(runs, (r) => r.renderers[i])}`));
    console.log(`  faces of the base font decoded, JS heap: ${Object.entries(runs.at(-1).faces).map(([k, v]) => `${k} [${v}]`).join(', ')}`);
  }
  const ratio = (k, runs = prog) => (median(runs.map((r) => r[k])) / median(floor.map((r) => r[k]))).toFixed(2);
  // Clean file pages count as private only while no other process maps the
  // same library, so USS moves with whatever else runs; the other two do not.
  console.log(`four windows beside the floor: USS ${ratio('uss')}x, private dirty ${ratio('dirty')}x, USS less file pages ${ratio('anonymous')}x`);
  if (BASELINE) {
    console.log(`baseline beside the floor: USS ${ratio('uss', base)}x, private dirty ${ratio('dirty', base)}x, USS less file pages ${ratio('anonymous', base)}x`);
    const rel = (k) => (median(prog.map((r) => r[k])) / median(base.map((r) => r[k]))).toFixed(2);
    console.log(`this build beside the baseline: USS ${rel('uss')}x, private dirty ${rel('dirty')}x`);
  }
  console.log(`  runs, program USS ${prog.map((r) => mib(r.uss)).join(', ')}; floor ${floor.map((r) => mib(r.uss)).join(', ')}`);
} finally {
  await desktop.close();
}
