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
// and the trace events and functions with the most time of their own; with
// FIRST_RUNS it takes the two first visits of one more start at each size
// so; TRACE_DIR=folder keeps each of those traces there.
// FIRST_RUNS=N measures first visits instead, the one click a session makes
// before the view was ever shown: each in a start of its own of the program,
// N starts at each of SIZES tasks (default 20,20000,40000, the data seeded
// once per size), the sizes and programs taking turns; it prints the median
// and the spread of the Calendar's first visit, of the way back to the today
// view from it (a view each visit builds anew), then of the Tasks tab's first
// visit, beside the 20-task figure. A single first visit swings by
// more than the difference being looked for on a busy machine. With CPU=1 each
// start's visits are traced and the page's main-thread CPU time from each
// click to its settled frame is printed too, which is not held in whole frame
// intervals as the clock's figures are.
//   FIRST_RUNS=9 node bench/tabs_measure.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { click, firstStart, makeHome, passWelcome, sleep, startApp, startDesktop, waitFor, waitSel } from '../lib/harness.mjs';
import { median, programFlagsEnv, seedTasks, SHOWN } from './procs.mjs';
import { rendererMain, selfTimeByName, splitTrace } from './trace.mjs';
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
// The today view, which each visit builds anew: the way back to it is timed too.
const TODAY_READY = `document.querySelector('${SHOWN} .today-view .today-hero')`;

// The click on the tab to the end of the last frame that changed the view (a
// few frames that change nothing more end the measurement), and to the end of
// the first frame that showed the view.
const tabClick = (view, ready = TABS[view].ready) => `(async () => {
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
    const ready = !!(${ready});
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
  r.back = await main.evaluate(tabClick('today', TODAY_READY));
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

async function profileClick(main, view, label = `${TASKS} tasks`) {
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
  if (process.env.TRACE_DIR) writeFileSync(`${process.env.TRACE_DIR}/${view}-${label.replace(/\W+/g, '_')}.json`, JSON.stringify(events));
  await click(main, '.sidebar [data-view=today]');
  await waitFor(`the ${view} view gone`, () => main.evaluate(TABS[view].gone));
  console.log(`profiled ${view} tab click, ${label}: settled ${f(r.settled)} ms, shown ${f(r.shown)} ms`);
  console.log(`  main thread: ${Object.entries(splitTrace(events, SHARES)).map(([s, ms]) => `${s} ${f(ms)}`).join(', ')} ms`);
  console.log('  trace events with the most time of their own:');
  for (const [name, ms] of selfTimeByName(events)) console.log(`  ${f(ms).padStart(7)} ms  ${name}`);
  console.log('  functions with the most time of their own:');
  for (const [fn, ms] of selfTimes(profile)) console.log(`  ${f(ms).padStart(7)} ms  ${fn}`);
}

const tasksLoaded = `(window.__corvaneDiag?.recentRpcs() ?? []).some((r) => r.method === 'corvane.todo.list' && r.ok)`;
const keptBuilt = `!!document.querySelector('.kept-hidden .calendar-grid') && !!document.querySelector('.kept-hidden .task-list')`;

// A home holding `tasks` tasks, past the setup wizard, for later starts.
async function seededHome(desktop, program, tasks) {
  const home = makeHome(`tabs-${tasks}`);
  const app = await startApp({ desktop, home, env: programFlagsEnv(), program });
  try {
    const main = await app.page('main');
    await seedTasks(main, tasks);
    await main.evaluate('location.reload(), true');
    await sleep(300);
    await firstStart(main);
    await waitFor('the tasks loaded', () => main.evaluate(tasksLoaded), { timeout: 60000 });
  } finally {
    await app.quit();
  }
  return home;
}

// The main thread's time on the CPU from each tab click to the end of its
// settled frame, in the order of the clicks: the click's own work and its
// frames, which the figures from the clock hold in whole frame intervals.
function clickCpu(events, settledMs) {
  const main = rendererMain(events);
  const clicks = main.filter((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'click').map((e) => e.ts).sort((a, b) => a - b);
  return settledMs.map((ms, i) =>
    main.filter((e) => e.name === 'RunTask' && e.ts + e.dur >= clicks[i] && e.ts < clicks[i] + ms * 1000).reduce((sum, e) => sum + (e.tdur ?? 0), 0) / 1000,
  );
}

// One start of the program on `home`: its first visit of the Calendar, then of
// the Tasks tab, once the page is through its start and both views are built
// out of sight, as after a user's first seconds.
async function firstVisits(desktop, program, home, profiled = null) {
  const app = await startApp({ desktop, home, env: programFlagsEnv(), program });
  try {
    const main = await app.page('main');
    await passWelcome(main);
    await waitSel(main, '.sidebar [data-view=calendar]');
    await waitFor('the tasks loaded', () => main.evaluate(tasksLoaded), { timeout: 60000 });
    await waitFor('the kept views built', () => main.evaluate(keptBuilt), { timeout: 60000 });
    await sleep(1500);
    if (profiled) {
      for (const view of ['calendar', 'tasks']) await profileClick(main, view, `first visit, ${profiled}`);
      return null;
    }
    if (!process.env.CPU) return { calendar: await visit(main, 'calendar'), tasks: await visit(main, 'tasks') };
    const c = main.client;
    const events = [];
    const off = c.Tracing.dataCollected(({ value }) => events.push(...value));
    await c.Tracing.start({ categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
    const calendar = await visit(main, 'calendar');
    const tasks = await visit(main, 'tasks');
    const done = new Promise((res) => c.once('Tracing.tracingComplete', res));
    await c.Tracing.end();
    await done;
    off();
    [calendar.cpu, calendar.back.cpu, tasks.cpu] = clickCpu(events, [calendar.settled, calendar.back.settled, tasks.settled]);
    return { calendar, tasks };
  } finally {
    await app.quit();
  }
}

const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * (s.length - 1) + 0.5))];
  return `median ${f(median(s))} ms (quartiles ${f(q(0.25))}–${f(q(0.75))}, range ${f(s[0])}–${f(s.at(-1))})`;
};

async function firstVisitRuns(desktop, programs) {
  const rounds = Number(process.env.FIRST_RUNS);
  const sizes = (process.env.SIZES ?? `${SMALL},20000,40000`).split(',').map(Number);
  const runs = [];
  for (const p of programs)
    for (const tasks of sizes) runs.push({ name: `${p.name}, ${tasks} tasks`, program: p.program, tasks, home: await seededHome(desktop, p.program, tasks), figures: {} });
  console.log(`load average at the start: ${loadavg()}`);
  await takeTurns(runs, rounds, async (run) => {
    const r = await firstVisits(desktop, run.program, run.home);
    for (const view of Object.keys(TABS)) {
      record(run, view, r[view].settled);
      record(run, `${view} shown`, r[view].shown);
    }
    record(run, 'today', r.calendar.back.settled);
    record(run, 'today shown', r.calendar.back.shown);
    if (process.env.CPU) for (const [view, v] of [['calendar', r.calendar], ['today', r.calendar.back], ['tasks', r.tasks]]) record(run, `${view} cpu`, v.cpu);
  });
  console.log(`load average after the visits: ${loadavg()}`);
  if (process.env.PROFILE) for (const run of runs) await firstVisits(desktop, run.program, run.home, run.name);
  const labels = { calendar: 'calendar first visit', tasks: 'tasks first visit', today: 'today view back from the calendar' };
  for (const [view, label] of Object.entries(labels))
    for (const run of runs) {
      const floor = runs.find((r) => r.program === run.program && r.tasks === sizes[0]).figures;
      for (const [what, key] of [['click to painted', view], ['click to first shown', `${view} shown`], ['main thread CPU to painted', `${view} cpu`]]) {
        const xs = run.figures[key];
        if (!xs) continue;
        console.log(`${label}, ${what} [${run.name}], ${xs.length} starts: ${spread(xs)}, ${(median(xs) / median(floor[key])).toFixed(2)}× the ${sizes[0]}-task median`);
      }
    }
}

async function repeatedClicks(desktop, programs) {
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
}

const programs = comparedPrograms({ baselineFirst: true });

const desktop = await startDesktop();
try {
  if (process.env.FIRST_RUNS) await firstVisitRuns(desktop, programs);
  else await repeatedClicks(desktop, programs);
} finally {
  await desktop.close();
}
