// A 35 MB backup (20,000 tasks, 5,000 notes) exported and restored through
// the settings view of the real window (not a test): the export from the
// button through the save dialog to its notice, the restore from the chosen
// file to the question to reload, and the reload itself (the main page's
// start over the restored data, past its welcome screen, with 3 s more for
// the widget's calls). For each: the time
// taken, the page's longest task and how late a 20 ms timer of the page came
// at most, the longest wait of a call made from the
// today-tasks widget meanwhile (one every 20 ms), and the memory of the
// program's process tree before, at its peak and once settled (10 s on,
// then every page's garbage collected). The restore and the reload are
// also told process by process (the program's own, each renderer, the GPU and
// utility processes; USS and PSS), beside a fresh start of the same program
// over the restored data: what that data costs without a restore before it.
//   node bench/backup_measure.mjs                              (after building build/)
//   PROGRAMS=/a/build/src/lib/corvane,/b/build/src/lib/corvane RUNS=2 node bench/backup_measure.mjs
//   RESTORE_FILE=/path/backup.json ...   (the restore alone, of that file, into the seeded data)
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { answerSaveDialog, chooseImportFile, click, firstStart, makeHome, passWelcome, pointerClick, programPath, sleep, startApp, startDesktop, waitFor, waitSel } from '../lib/harness.mjs';
import { descendants, namedProcesses, privatePages, rollup } from './procs.mjs';

const PROGRAMS = (process.env.PROGRAMS ?? programPath).split(',').filter(Boolean);
const RUNS = Number(process.env.RUNS ?? 1);
const TASKS = Number(process.env.TASKS ?? 20000);
const NOTES = Number(process.env.NOTES ?? 5000);
const RESTORE_FILE = process.env.RESTORE_FILE;
const f = (x) => (typeof x === 'number' && !Number.isNaN(x) ? x.toFixed(0) : '–');
const mib = (kib) => (kib / 1024).toFixed(0);

let desktop;
const call = (page, method, params = {}) => page.invoke('corvane_call', { method, params });

// About 35 MB: notes of 6 KB of editor HTML, tasks of a few hundred bytes.
async function seed(main) {
  const stamp = (i) => new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString();
  const para = (i, n) => `<p>Line ${i} of note ${n}: some <strong>bold</strong> words and plain text to fill it.</p>`;
  const content = (n) => {
    let out = `<h2>Note ${n}</h2>`;
    for (let i = 0; out.length < 6000; i++) out += para(i, n);
    return out;
  };
  for (let start = 0; start < NOTES; start += 1000) {
    const notes = [];
    for (let i = start; i < Math.min(NOTES, start + 1000); i++) {
      notes.push({ id: `note-${i}`, title: `Note ${i}`, content: content(i), folderId: null, starred: i % 7 === 0, pinned: false, tags: ['work'], deleted: false, createdAt: stamp(i), updatedAt: stamp(i) });
    }
    await call(main, 'corvane.notes.import_from_localstorage', { json: { state: { notes } } });
  }
  for (let start = 0; start < TASKS; start += 5000) {
    const tasks = [];
    for (let i = start; i < Math.min(TASKS, start + 5000); i++) {
      tasks.push({ id: `task-${i}`, title: `Task ${i}: call about the quarterly report and the plan`, completed: i % 3 === 0, priority: 'medium', date: `2026-0${1 + (i % 9)}-1${i % 10}`, type: 'todo', description: 'x'.repeat(100) });
    }
    await call(main, 'corvane.todo.import_from_localstorage', { json: { state: { tasks } } });
  }
}

// Resident memory of the program and every process below it, in KiB.
function treeKiB(pid) {
  let total = 0;
  for (const p of [pid, ...descendants(pid)]) {
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {
      // gone
    }
  }
  return total;
}

// Every process of the program's tree now: name -> { pid, rss, pss, uss } in KiB.
function processes(pid) {
  const out = new Map();
  for (const { pid: p, name } of namedProcesses(pid)) {
    const r = rollup(p);
    if (r) out.set(name, { pid: p, ...r });
  }
  return out;
}

// The largest USS and PSS each process reached over the samples.
function widen(peak, now) {
  for (const [name, p] of now) {
    const was = peak.get(name);
    peak.set(name, was ? { ...p, uss: Math.max(was.uss, p.uss), pss: Math.max(was.pss, p.pss), rss: Math.max(was.rss, p.rss) } : { ...p });
  }
  return peak;
}

// The page's long tasks from now on (the engine reports tasks of 50 ms and
// more), and the longest a 20 ms timer of the page came late: a task that
// holds the page's thread outside script (a file read whole) is no long task.
const WATCH_LONG_TASKS = `(() => {
  window.__longest = 0;
  window.__late = 0;
  clearInterval(window.__lateTimer);
  let due = performance.now() + 20;
  window.__lateTimer = setInterval(() => {
    const now = performance.now();
    window.__late = Math.max(window.__late, now - due);
    due = now + 20;
  }, 20);
  if (!window.__longTaskObserver) {
    window.__longTaskObserver = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    });
    window.__longTaskObserver.observe({ entryTypes: ['longtask'] });
  }
  return true;
})()`;

// A call from the widget every 20 ms; the longest wait is read at the end.
const START_WIDGET_CALLS = `(() => {
  if (window.__calling) return true;
  window.__waits = [];
  window.__calling = true;
  (async () => {
    while (window.__calling) {
      const t = performance.now();
      await window.__CORVANE_IPC__.invoke('corvane_call', { method: 'corvane.diary.has_password', params: {} });
      window.__waits.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  return true;
})()`;
const STOP_WIDGET_CALLS = '(window.__calling = false, true)';
// The longest wait so far; a page that reloaded (the widgets refresh after a
// restore) starts calling again.
const WIDGET_LONGEST = `(window.__calling ? Math.max(0, ...window.__waits) : null)`;

// `start` (not measured for the page and the widget: the save dialog) then
// `action`; the time is that of both.
async function measured(app, main, widget, start, action) {
  const before = treeKiB(app.child.pid);
  const procsBefore = processes(app.child.pid);
  const procsPeak = widen(new Map(), procsBefore);
  const t0 = performance.now();
  await start();
  await main.evaluate(WATCH_LONG_TASKS);
  await widget.evaluate(START_WIDGET_CALLS);
  let peak = before;
  let sampling = true;
  let wait = 0;
  const sampler = (async () => {
    while (sampling) {
      peak = Math.max(peak, treeKiB(app.child.pid));
      widen(procsPeak, processes(app.child.pid));
      await sleep(50);
    }
  })();
  const poller = (async () => {
    while (sampling) {
      const longest = await widget.evaluate(WIDGET_LONGEST).catch(() => null);
      if (longest === null) await widget.evaluate(START_WIDGET_CALLS).catch(() => {});
      else wait = Math.max(wait, longest);
      await sleep(100);
    }
  })();
  try {
    await action();
  } finally {
    sampling = false;
    await sampler;
    await poller;
  }
  const total = performance.now() - t0;
  const last = await widget.evaluate(WIDGET_LONGEST).catch(() => null);
  if (last !== null) wait = Math.max(wait, last);
  const longest = await main.evaluate('window.__longest').catch(() => NaN);
  const late = await main.evaluate('(clearInterval(window.__lateTimer), window.__late)').catch(() => NaN);
  await widget.evaluate(STOP_WIDGET_CALLS).catch(() => {});
  return { total, longest, late, wait, before, peak, procsBefore, procsPeak };
}

// The tree once it settled: 10 s on (the reload's own reads and the
// widget's refresh end within that), then every page's garbage collected. The
// figures of the program's process are split into the allocator's heap, other
// anonymous memory and files; each page's JS heap is told with its DOM nodes.
async function settled(app, pages) {
  await sleep(10000);
  for (const p of pages) await p.client.HeapProfiler.collectGarbage().catch(() => {});
  await sleep(2000);
  const heaps = {};
  for (const p of pages) {
    const heap = await p.client.Runtime.getHeapUsage().catch(() => null);
    const dom = await p.client.send('Memory.getDOMCounters').catch(() => null);
    if (heap) heaps[p.label] = { used: heap.usedSize / 1024, total: heap.totalSize / 1024, nodes: dom?.nodes };
  }
  return { tree: treeKiB(app.child.pid), procs: processes(app.child.pid), shell: privatePages(app.child.pid), heaps };
}

// A start of `program` over the data in `home` with the widget shown, as
// settled as after the reload.
async function freshStart(program, home) {
  const app = await startApp({ desktop, home, program });
  try {
    const main = await app.page('main');
    await passWelcome(main);
    await waitSel(main, '.dashboard .sidebar [data-view=settings]', 60000);
    await main.invoke('corvane_widget_set_visible', { id: 'todayTasks', visible: true });
    const widget = await app.page('widget-todayTasks');
    await sleep(3000);
    return await settled(app, [main, widget]);
  } finally {
    await app.quit().catch(() => app.kill());
  }
}

async function oneRun(program) {
  const home = makeHome('backup-measure');
  let file = path.join(home.root, 'corvane_backup.json');
  const app = await startApp({ desktop, home, program });
  try {
    const main = await app.page('main');
    await firstStart(main);
    await waitSel(main, '.dashboard .sidebar [data-view=settings]');
    await seed(main);
    await main.invoke('corvane_widget_set_visible', { id: 'todayTasks', visible: true });
    const widget = await app.page('widget-todayTasks');
    await click(main, '.sidebar [data-view=settings]');
    await waitSel(main, '#export-data:not([disabled])');
    await sleep(2000);

    // The engine takes the picked file only within a few seconds of the
    // click; on a busy machine the dialog may outlast that, and the export is
    // asked for again.
    let exp = RESTORE_FILE ? { skipped: true } : null;
    for (let attempt = 1; !exp; attempt++) {
      try {
        exp = await measured(app, main, widget, async () => {
          await pointerClick(main, '#export-data');
          await answerSaveDialog(desktop, file);
        }, async () => {
          const ended = await waitFor('the export notice', () =>
            main.evaluate(`document.querySelector('.toast-success') ? 'ok' : document.querySelector('.toast-error')?.textContent`),
          { timeout: 300000, interval: 50 });
          if (ended !== 'ok') throw new Error(`export failed: ${ended}`);
        });
      } catch (e) {
        if (attempt >= 4 || !/User activation/.test(e.message)) throw e;
        await main.evaluate(`(document.querySelectorAll('.toast-close').forEach((b) => b.click()), true)`);
        await waitSel(main, '#export-data:not([disabled])');
      }
    }
    if (!exp.skipped) exp.after = (await settled(app, [main, widget])).tree;
    if (RESTORE_FILE) file = RESTORE_FILE;
    const bytes = statSync(file).size;
    await main.evaluate(`(document.querySelectorAll('.toast-close').forEach((b) => b.click()), true)`);

    const res = await measured(app, main, widget, async () => {}, async () => {
      await chooseImportFile(main, file);
      await waitSel(main, '.backup-dialog[data-kind=restored]', 300000);
    });
    const errors = await main.evaluate(`Array.from(document.querySelectorAll('.toast-error')).map((t) => t.textContent)`);
    if (errors.length) throw new Error(`restore failed: ${errors}`);
    res.settled = await settled(app, [main, widget]);
    res.after = res.settled.tree;

    await main.evaluate('(window.__beforeReload = true)');
    // The widget's calls are watched for 3 s more, while the dashboard reads
    // the restored tasks and notes.
    let shown = 0;
    const reload = await measured(app, main, widget, async () => {}, async () => {
      const r0 = performance.now();
      await click(main, '.backup-dialog button[type=submit]');
      await waitFor('the reloaded page', () => main.evaluate('window.__beforeReload !== true && document.readyState === "complete"'), { timeout: 60000, interval: 20 });
      await passWelcome(main);
      await waitSel(main, '.dashboard .sidebar [data-view=settings]', 60000);
      shown = performance.now() - r0;
      await sleep(3000);
    });
    reload.total = shown;
    reload.settled = await settled(app, [main, widget]);
    reload.after = reload.settled.tree;
    const tasks = (await call(main, 'corvane.todo.list')).length;
    if (tasks !== TASKS) throw new Error(`restored ${tasks} tasks`);
    await app.quit().catch(() => app.kill());
    const fresh = await freshStart(program, home);
    return { bytes, exp, res, reload, fresh, file };
  } finally {
    if (app.running) await app.quit().catch(() => app.kill());
  }
}

const line = (name, m) =>
  `  ${name}: ${f(m.total)} ms, page's longest task ${f(m.longest)} ms, its timer late by ${f(m.late)} ms at most, longest widget call ${f(m.wait)} ms, ` +
  `memory ${mib(m.before)} -> peak ${mib(m.peak)} -> after ${mib(m.after)} MiB`;

// USS/PSS of each process at each point, in MiB, with the tree's sum.
function processTable(r) {
  const points = [
    ['before', r.res.procsBefore],
    ['restore peak', r.res.procsPeak],
    ['restore after', r.res.settled.procs],
    ['reload peak', r.reload.procsPeak],
    ['reload after', r.reload.settled.procs],
    ['fresh start', r.fresh.procs],
  ];
  const names = [...new Set(points.flatMap(([, m]) => [...m.keys()]))];
  const cell = (p) => (p ? `${mib(p.uss)}/${mib(p.pss)}` : '–').padStart(13);
  const sum = (m) => [...m.values()].reduce((t, p) => ({ uss: t.uss + p.uss, pss: t.pss + p.pss }), { uss: 0, pss: 0 });
  const out = [`  per process, USS/PSS MiB (peaks are each process's own)   ${points.map(([n]) => n.padStart(13)).join('')}`];
  for (const name of names) out.push(`    ${name.padEnd(55)}${points.map(([, m]) => cell(m.get(name))).join('')}`);
  out.push(`    ${'sum'.padEnd(55)}${points.map(([, m]) => cell(sum(m))).join('')}`);
  const split = (x) => `heap ${mib(x.heap)}, other anonymous ${mib(x.anon)}, files ${mib(x.file)}`;
  out.push(`  program's own private pages, MiB: after restore ${split(r.res.settled.shell)}; after reload ${split(r.reload.settled.shell)}; fresh start ${split(r.fresh.shell)}`);
  const heaps = (h) => Object.entries(h).map(([k, v]) => `${k} ${mib(v.used)} of ${mib(v.total)}${v.nodes ? `, ${v.nodes} nodes` : ''}`).join('; ');
  out.push(`  JS heaps, MiB used of reserved: after restore ${heaps(r.res.settled.heaps)}`);
  out.push(`                                  after reload ${heaps(r.reload.settled.heaps)}`);
  out.push(`                                  fresh start  ${heaps(r.fresh.heaps)}`);
  return out.join('\n');
}

desktop = await startDesktop();
try {
  for (let run = 0; run < RUNS; run++) {
    for (const program of PROGRAMS) {
      const r = await oneRun(program);
      console.log(`${program} (run ${run + 1}), backup file ${(r.bytes / 1e6).toFixed(1)} MB (${r.file}):`);
      if (!r.exp.skipped) console.log(line('export ', r.exp));
      console.log(line('restore', r.res));
      console.log(line('reload ', r.reload));
      console.log(`  fresh start over the restored data: memory ${mib(r.fresh.tree)} MiB`);
      console.log(processTable(r));
    }
  }
} finally {
  await desktop.close();
}
