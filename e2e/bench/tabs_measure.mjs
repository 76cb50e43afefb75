// The Tasks and Calendar tabs at a user's scale, measured in one run (not a
// test): a click on the tab to the end of the last frame that changed the
// view, at 10,000 tasks, beside the same click at 20 tasks (the floor), the
// first visit apart. With BASELINE_BIN that program runs beside this build,
// each step taking turns, so a busy machine weighs on both alike.
//   node bench/tabs_measure.mjs                 (after building build/)
//   BASELINE_BIN=/old/build/src/lib/corvane node bench/tabs_measure.mjs
// PROFILE=1 also takes, in this build at 10,000 tasks, one click of each tab
// under the engine's CPU profiler and its timeline trace over DevTools and
// prints where the main thread's time goes: script, style, layout, paint,
// and the functions with the most time of their own.
import { readFileSync } from 'node:fs';
import { click, firstStart, sleep, startApp, startDesktop, waitFor, waitSel } from '../lib/harness.mjs';
import { median, programFlagsEnv, seedTasks, SHOWN } from './procs.mjs';
import { splitTrace } from './trace.mjs';
import { comparedPrograms, record, takeTurns } from './turns.mjs';

const TASKS = Number(process.env.TASKS ?? 10000);
const SMALL = 20;
const CLICKS = Number(process.env.CLICKS ?? 6);
const f = (x) => x.toFixed(1);
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const TABS = {
  tasks: { ready: `document.querySelector('${SHOWN} .task-list .task-add-bar') && document.querySelectorAll('${SHOWN} .task-items > *').length > 0`, gone: `!document.querySelector('${SHOWN} .task-list')` },
  calendar: { ready: `document.querySelector('${SHOWN} .calendar-grid .task-chip')`, gone: `!document.querySelector('${SHOWN} .calendar-grid')` },
};

// The click on the tab to the end of the last frame that changed the view (a
// few frames that change nothing more end the measurement), and to the end of
// the first frame that showed the view.
const tabClick = (view) => `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  let changed = false;
  const mo = new MutationObserver(() => { changed = true; });
  mo.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const t0 = performance.now();
  document.querySelector('.sidebar [data-view=${view}]').click();
  let settled = null;
  let shown = null;
  for (let i = 0; i < 600; i++) {
    changed = false;
    await frame();
    const ready = !!(${TABS[view].ready});
    if (ready && shown === null) shown = performance.now() - t0;
    if (changed || !ready) { settled = null; continue; }
    if (settled === null) settled = performance.now() - t0;
    if (i > 3) break;
  }
  mo.disconnect();
  if (settled === null) throw new Error('the ${view} view did not settle');
  return { settled, shown };
})()`;

async function visit(main, view) {
  const r = await main.evaluate(tabClick(view));
  await click(main, '.sidebar [data-view=today]');
  await waitFor(`the ${view} view gone`, () => main.evaluate(TABS[view].gone));
  await sleep(300);
  return r;
}

async function prepare(desktop, name, program, tasks) {
  const app = await startApp({ desktop, env: programFlagsEnv(), ...(program ? { program } : {}) });
  const main = await app.page('main');
  await seedTasks(main, tasks);
  await main.evaluate('location.reload(), true');
  await sleep(300);
  await firstStart(main);
  await waitSel(main, '.sidebar [data-view=calendar]');
  await waitFor('the tasks loaded', () => main.evaluate(`(window.__corvaneDiag?.recentRpcs() ?? []).some((r) => r.method === 'corvane.todo.list' && r.ok)`), { timeout: 60000 });
  await sleep(1000);
  return { name, app, main, figures: {} };
}

// The main thread's shares of a tab click's time.
const SHARES = [
  ['script', ['FunctionCall', 'v8.callFunction', 'RunMicrotasks', 'EvaluateScript', 'v8.compile', 'MajorGC', 'MinorGC', 'V8.GC_SCAVENGER_SCAVENGE']],
  ['style', ['UpdateLayoutTree', 'Document::recalcStyle', 'Document::rebuildLayoutTree', 'ParseAuthorStyleSheet']],
  ['layout', ['Layout', 'LocalFrameView::layout', 'LocalFrameView::performLayout']],
  ['paint', ['PrePaint', 'Paint', 'CompositeLayers', 'LocalFrameView::RunPaintLifecyclePhase', 'LocalFrameView::RunPrePaintLifecyclePhase', 'PaintArtifactCompositor::Update', 'HitTest']],
];

// Milliseconds of each function's own time in a CPU profile, the largest first.
function selfTimes(profile, top = 15) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const deltas = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const n = byId.get(profile.samples[i]);
    const cf = n.callFrame;
    const key = `${cf.functionName || '(anonymous)'} ${cf.url.split('/').pop()}:${cf.lineNumber + 1}:${cf.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (deltas[i + 1] ?? 0) / 1000);
  }
  return [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, top);
}

async function profileClick(main, view) {
  const c = main.client;
  const events = [];
  const off = c.Tracing.dataCollected(({ value }) => events.push(...value));
  await c.Profiler.enable();
  await c.Profiler.setSamplingInterval({ interval: 200 });
  await c.Tracing.start({ categories: 'devtools.timeline,blink,v8.execute,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  await c.Profiler.start();
  const r = await main.evaluate(tabClick(view));
  const { profile } = await c.Profiler.stop();
  const done = new Promise((res) => c.once('Tracing.tracingComplete', res));
  await c.Tracing.end();
  await done;
  off();
  await click(main, '.sidebar [data-view=today]');
  await waitFor(`the ${view} view gone`, () => main.evaluate(TABS[view].gone));
  console.log(`profiled ${view} tab click, ${TASKS} tasks: settled ${f(r.settled)} ms, shown ${f(r.shown)} ms`);
  console.log(`  main thread: ${Object.entries(splitTrace(events, SHARES)).map(([s, ms]) => `${s} ${f(ms)}`).join(', ')} ms`);
  for (const [fn, ms] of selfTimes(profile)) console.log(`  ${f(ms).padStart(7)} ms  ${fn}`);
}

const programs = comparedPrograms({ baselineFirst: true });

const desktop = await startDesktop();
try {
  console.log(`load average at the start: ${loadavg()}`);
  const runs = [];
  for (const p of programs) {
    runs.push(await prepare(desktop, `${p.name}, ${TASKS} tasks`, p.program, TASKS));
    runs.push(await prepare(desktop, `${p.name}, ${SMALL} tasks`, p.program, SMALL));
  }
  for (const view of Object.keys(TABS))
    await takeTurns(runs, CLICKS, async (run, i) => {
      const r = await visit(run.main, view);
      record(run, i === 0 ? `${view} first` : view, r.settled);
      record(run, i === 0 ? `${view} first shown` : `${view} shown`, r.shown);
    });
  console.log(`load average after the clicks: ${loadavg()}`);
  for (const view of Object.keys(TABS))
    for (const run of runs) {
      const xs = run.figures[view];
      console.log(
        `${view} tab click to painted [${run.name}]: median ${f(median(xs))} ms, max ${f(Math.max(...xs))} ms, first shown median ${f(median(run.figures[`${view} shown`]))} ms; ` +
          `first visit ${f(run.figures[`${view} first`][0])} ms (shown ${f(run.figures[`${view} first shown`][0])} ms)`,
      );
    }
  if (process.env.PROFILE) {
    const run = runs.find((r) => r.name === `this build, ${TASKS} tasks`);
    for (const view of Object.keys(TABS)) await profileClick(run.main, view);
  }
  for (const run of runs) await run.app.quit();
} finally {
  await desktop.close();
}
