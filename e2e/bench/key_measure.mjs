// A key's way to the screen, measured in one run (not a test): a key pressed
// through the X server (XTest) to the first changed pixels of the window
// (read through XShm), typing into the tasks view's add field, into a 5 KB
// note and into today's 5 KB diary entry, and into a 200 KB note (LONG=0
// leaves it out), beside the floor: a bare Qt web view with one text field,
// as Qt shows it by default and with Qt Quick's software renderer. Each
// window's figure is given beside the bare view on the renderer that window
// shows its frames through (the program takes the software one with
// --disable-gpu and on a software GL driver, and says so in its log). Every
// window takes its turn for KEYS keys, ROUNDS times, under each set of engine
// switches in CONFIGS: none, as scripts/run.sh starts the program, and
// --disable-gpu, as the tests start it.
//   node bench/key_measure.mjs                 (after building build/)
//   BASELINE_BIN=/old/build/src/lib/corvane node bench/key_measure.mjs
//   CONFIGS='--disable-gpu' ROUNDS=8 node bench/key_measure.mjs
//   TRACE=/tmp/keys node bench/key_measure.mjs
// TRACE measures nothing: it types into this build's fields (and the
// baseline's) ROUNDS times each, taking turns, with a DevTools trace taken
// meanwhile (script samples included), writes each into that folder and
// prints the page's main-thread time in the key events and where the main
// thread spent each key (see trace.mjs).
// "this build, OpenGL scene graph" is this build with the scene graph left
// to Qt's default (an empty QT_QUICK_BACKEND stands), which parts what the
// page's changes save from what the renderer's choice saves (OPENGL=0 leaves
// it out).
import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import path from 'node:path';
import { firstStart, localDayKey, makeHome, passWelcome, programPath, sleep, startApp, startDesktop, waitFor, waitSel } from '../lib/harness.mjs';
import { median } from './procs.mjs';
import { rendererMain, splitTrace } from './trace.mjs';

const KEYS = Number(process.env.KEYS ?? 10);
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const CONFIGS = (process.env.CONFIGS ?? '|--disable-gpu').split('|');
const BASELINE = process.env.BASELINE_BIN;
const TRACE = process.env.TRACE;
const LONG = process.env.LONG !== '0';
const OPENGL = process.env.OPENGL !== '0';
const benchDir = path.join(path.dirname(path.dirname(path.dirname(programPath))), 'bench', 'key_to_pixels');
const probePath = path.join(benchDir, 'corvane_key_to_pixels');
const keyFloorPath = path.join(benchDir, 'corvane_key_floor');

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};
const f = (x) => x.toFixed(1);
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const xdotool = (desktop, ...args) => execFileSync('xdotool', args, { env: { ...process.env, ...desktop.env } }).toString().trim();

// The process's visible window of the main window's size.
function mainWindowOf(desktop, pid) {
  return waitFor('the window on the screen', () => {
    let ids;
    try {
      ids = xdotool(desktop, 'search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);
    } catch {
      return null;
    }
    for (const id of ids) {
      const g = Object.fromEntries(xdotool(desktop, 'getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
      if (Number(g.WIDTH) >= 900 && Number(g.HEIGHT) >= 600) return id;
    }
    return null;
  }, { timeout: 30000 });
}

// The window raised and focused, the pointer's click placing the caret in
// the field, then KEYS keys through the probe, watching `rect`.
async function typeInto(desktop, target, { missed = false } = {}) {
  const { window, rect, at } = target;
  xdotool(desktop, 'windowactivate', '--sync', window);
  xdotool(desktop, 'windowraise', window);
  await sleep(300);
  xdotool(desktop, 'mousemove', '--window', window, String(Math.round(at.x)), String(Math.round(at.y)), 'click', '1');
  await sleep(400);
  const { stdout: out } = await promisify(execFile)(probePath, [window, String(KEYS), ...[rect.x, rect.y, rect.width, rect.height].map((v) => String(Math.round(v)))], {
    env: { ...process.env, ...desktop.env },
    timeout: 60000,
  });
  const keys = out.trim().split('\n').map(Number);
  // A key that changed nothing within the probe's 2 s is left out, and said.
  const lost = keys.filter((k) => k < 0).length;
  if (!missed && lost > keys.length / 2) throw new Error(`${target.name}: most keys changed nothing on the screen`);
  if (!missed && lost > 0) console.log(`  (${target.name}: ${lost} of ${keys.length} keys changed nothing, left out)`);
  return missed ? keys : keys.filter((k) => k >= 0);
}

function startKeyFloor(desktop, flags, extraEnv, name) {
  const home = makeHome(name);
  const child = spawn(keyFloorPath, [], {
    env: {
      PATH: process.env.PATH, HOME: home.root, ...desktop.env,
      XDG_RUNTIME_DIR: home.runtime, XDG_CACHE_HOME: path.join(home.root, 'cache'), XDG_DATA_HOME: home.data,
      QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_CHROMIUM_FLAGS: flags, QT_QPA_PLATFORM: 'xcb', ...extraEnv,
    },
    stdio: 'ignore',
  });
  return {
    child,
    async stop() {
      child.kill('SIGKILL');
      if (child.exitCode === null) await new Promise((r) => child.on('exit', r));
    },
  };
}

async function floorTarget(desktop, flags, extraEnv, name) {
  const floor = startKeyFloor(desktop, flags, extraEnv, name);
  const window = await mainWindowOf(desktop, floor.child.pid);
  await sleep(1500);
  // The field sits 40 px in from the page's corner (see key_floor.cpp).
  return { name, window, rect: { x: 30, y: 30, width: 440, height: 50 }, at: { x: 60, y: 55 }, stop: () => floor.stop() };
}

// Editor HTML of about `bytes`: a heading, then paragraphs with some formatting.
function noteHtml(bytes) {
  let out = '<h2>note</h2>';
  for (let i = 0; out.length < bytes; i++) out += `<p>Line ${i}: some <strong>bold</strong> words and plain text to fill it.</p>`;
  return out;
}
const NOTES = [
  { id: 'typed', title: 'Typed', content: noteHtml(5000), label: 'note' },
  ...(LONG ? [{ id: 'long', title: 'Long', content: noteHtml(200_000), label: '200 KB note' }] : []),
];

// The main thread's shares of a key's time. The editor's reading of the
// engine's change (its mutation observer) runs inside the input event.
const SHARES = [
  ['input', ['EventDispatch']],
  ['timers, frames', ['TimerFire', 'FireAnimationFrame', 'FireIdleCallback']],
  ['other script', ['FunctionCall', 'v8.callFunction', 'RunMicrotasks', 'EvaluateScript', 'v8.compile', 'V8.GC_SCAVENGER_SCAVENGE', 'MajorGC', 'MinorGC']],
  ['style', ['UpdateLayoutTree', 'Document::recalcStyle', 'Document::rebuildLayoutTree', 'ParseAuthorStyleSheet']],
  ['layout', ['Layout', 'LocalFrameView::layout', 'LocalFrameView::performLayout', 'PaintLayer::updateLayerPositionsAfterLayout']],
  ['intersections', ['IntersectionObserverController::computeIntersections']],
  ['paint', ['PrePaint', 'Paint', 'CullRectUpdate', 'CompositeLayers', 'LocalFrameView::RunPaintLifecyclePhase', 'LocalFrameView::RunPrePaintLifecyclePhase', 'LocalFrameView::RunCompositingInputsLifecyclePhase', 'PaintArtifactCompositor::Update', 'HitTest']],
  ['commit', ['ProxyMain::BeginMainFrame::commit', 'Commit']],
];

// Types into `target` with a trace of `page` taken meanwhile; writes it
// under TRACE and prints each key's time and the trace's split per key.
async function traceTyping(desktop, page, target) {
  const { client } = page;
  const events = [];
  const off = client.Tracing.dataCollected(({ value }) => events.push(...value));
  await client.Tracing.start({
    categories: 'devtools.timeline,blink,v8.execute,disabled-by-default-devtools.timeline,disabled-by-default-v8.cpu_profiler',
    transferMode: 'ReportEvents',
  });
  let keys;
  try {
    keys = await typeInto(desktop, target, { missed: true });
  } finally {
    const done = new Promise((r) => client.once('Tracing.tracingComplete', r));
    await client.Tracing.end();
    await done;
    off();
  }
  const file = target.name.replace(/[^a-z0-9]+/gi, '-');
  mkdirSync(TRACE, { recursive: true });
  writeFileSync(path.join(TRACE, `${file}.json`), JSON.stringify({ traceEvents: events }));
  const split = Object.entries(splitTrace(events, SHARES)).map(([s, ms]) => `${s} ${f(ms / keys.length)}`).join(', ');
  // The thread's own time in the key events, which a busy machine's waits do not swell as they swell wall time.
  const keyEvents = rendererMain(events).filter((e) => e.name === 'EventDispatch' && /^key/.test(e.args?.data?.type ?? '') && e.tdur !== undefined);
  const cpu = keyEvents.map((e) => e.tdur / 1000);
  // Each key's three events (down, press, up) as one figure.
  const perKey = [];
  for (let i = 0; i + 2 < cpu.length; i += 3) perKey.push(cpu[i] + cpu[i + 1] + cpu[i + 2]);
  console.log(`  ${target.name}: keys ${keys.map(f).join(' ')} ms; key events' thread time per key ${f(cpu.reduce((a, b) => a + b, 0) / keys.length)} ms; main thread per key (ms): ${split}`);
  return perKey;
}

const rectOf = (page, sel) =>
  page.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(sel)}).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; })()`);

// One program past its set-up, with its notes; a target for its tasks
// field and one for each note.
async function programTargets(desktop, flags, extraEnv, name, program) {
  const env = { QTWEBENGINE_CHROMIUM_FLAGS: flags, ...extraEnv };
  const app = await startApp({ desktop, env, ...(program ? { program } : {}) });
  const main = await app.page('main');
  await firstStart(main);
  await waitSel(main, '.sidebar [data-view=notes]');
  const stamp = new Date().toISOString();
  await main.invoke('corvane_call', {
    method: 'corvane.notes.import_from_localstorage',
    params: { json: { state: { notes: NOTES.map(({ id, title, content }) => ({ id, title, content, folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: stamp, updatedAt: stamp })) } } },
  });
  const entryDate = localDayKey();
  await main.invoke('corvane_call', { method: 'corvane.diary.upsert', params: { date: entryDate, content: noteHtml(5000) } });
  await main.evaluate('location.reload(), true');
  await sleep(300);
  await passWelcome(main);
  await waitSel(main, '.sidebar [data-view=notes]');
  const window = await mainWindowOf(desktop, app.child.pid);
  const view = async (which) => {
    if (which === 'tasks') {
      await main.evaluate(`document.querySelector('.sidebar [data-view=tasks]').click(), true`);
      await waitSel(main, '.task-input');
      await sleep(800);
      const r = await rectOf(main, '.task-input');
      return { rect: { x: r.x - 8, y: r.y - 4, width: r.width + 16, height: r.height + 8 }, at: { x: r.x + 20, y: r.y + r.height / 2 } };
    }
    if (which === 'diary') {
      await main.evaluate(`document.querySelector('.sidebar [data-view=diary]').click(), true`);
      // The view comes back on the entry it was left on.
      await waitFor('the month or the entry', () => main.evaluate(`!!document.querySelector('.diary-cell[data-date="${entryDate}"], .diary-editor')`));
      await main.evaluate(`document.querySelector('.diary-cell[data-date="${entryDate}"]')?.click(), true`);
      await waitFor('the entry open', () => main.evaluate(`!!document.querySelector('.diary-editor .rte-content')?.textContent.includes('Line 3')`));
      await waitFor('the sheet faded in', () => main.evaluate(`(document.querySelector('.diary-sheet')?.getAnimations() ?? []).length === 0`));
      await sleep(800);
      const p = await rectOf(main, '.diary-editor .rte-content p');
      return { rect: { x: p.x - 4, y: p.y - 4, width: Math.min(p.width + 8, 700), height: p.height + 8 }, at: { x: p.x + 1, y: p.y + p.height / 2 } };
    }
    await main.evaluate(`document.querySelector('.sidebar [data-view=notes]').click(), true`);
    await waitSel(main, `.note-item[data-note-id="${which}"] .note-item-btn`);
    await main.evaluate(`document.querySelector('.note-item[data-note-id="${which}"] .note-item-btn').click(), true`);
    await waitFor('the note open', () => main.evaluate(`document.querySelector('.notes-title')?.value === ${JSON.stringify(NOTES.find((n) => n.id === which).title)} && document.querySelector('.rte-content')?.textContent.includes('Line 3')`));
    await sleep(800);
    const p = await rectOf(main, '.rte-content p');
    return { rect: { x: p.x - 4, y: p.y - 4, width: Math.min(p.width + 8, 700), height: p.height + 8 }, at: { x: p.x + 1, y: p.y + p.height / 2 } };
  };
  // The scene graph the program chose: one named in the environment stands.
  const backend = extraEnv.QT_QUICK_BACKEND;
  const software =
    backend !== undefined ? backend === 'software' : flags.split(/\s+/).includes('--disable-gpu') || /views are shown through Qt Quick's software renderer/.test(app.output);
  const renderer = software ? 'software' : 'opengl';
  return {
    app,
    targets: [
      { name: `${name}, tasks field`, window, page: main, renderer, view: () => view('tasks') },
      ...NOTES.map((n) => ({ name: `${name}, ${n.label}`, window, page: main, renderer, view: () => view(n.id) })),
      { name: `${name}, 5 KB diary entry`, window, page: main, renderer, view: () => view('diary') },
    ],
  };
}

const desktop = await startDesktop();
try {
  console.log(`load average at the start: ${loadavg()} (${(await import('node:os')).cpus().length} cores)`);
  for (const flags of TRACE ? CONFIGS.slice(0, 1) : []) {
    const programs = [];
    if (BASELINE) programs.push(await programTargets(desktop, flags, {}, 'baseline', BASELINE));
    programs.push(await programTargets(desktop, flags, {}, 'this build'));
    try {
      console.log(`traced, engine switches: ${flags.trim() || 'none'}; ${KEYS} keys, load average ${loadavg()}`);
      const targets = programs.flatMap((p) => p.targets);
      const cpu = new Map(targets.map((t) => [t.name, []]));
      for (let round = 0; round < ROUNDS; round++)
        for (const t of round % 2 === 0 ? targets : [...targets].reverse()) cpu.get(t.name).push(...(await traceTyping(desktop, t.page, { ...t, ...(await t.view()) })));
      console.log(`key events' thread time, each key, ${ROUNDS} rounds, load average now ${loadavg()}`);
      for (const [name, xs] of cpu) console.log(`  ${name.padEnd(44)} median ${f(median(xs)).padStart(5)} ms, p90 ${f(pct(xs, 90)).padStart(5)} ms`);
    } finally {
      for (const p of programs) await p.app.quit();
    }
  }
  for (const flags of TRACE ? [] : CONFIGS) {
    const label = flags.trim() || 'no switches (as scripts/run.sh starts it)';
    const floors = [
      { ...(await floorTarget(desktop, flags, {}, 'bare Qt web view')), renderer: 'opengl' },
      { ...(await floorTarget(desktop, flags, { QT_QUICK_BACKEND: 'software' }, 'bare Qt web view, software scene graph')), renderer: 'software' },
    ];
    const programs = [];
    if (BASELINE) programs.push(await programTargets(desktop, flags, {}, 'baseline', BASELINE));
    programs.push(await programTargets(desktop, flags, {}, 'this build'));
    if (OPENGL) programs.push(await programTargets(desktop, flags, { QT_QUICK_BACKEND: '' }, 'this build, OpenGL scene graph'));
    const targets = [...floors, ...programs.flatMap((p) => p.targets)];
    const figures = new Map(targets.map((t) => [t.name, []]));
    try {
      for (let round = 0; round < ROUNDS; round++) {
        const order = round % 2 === 0 ? targets : [...targets].reverse();
        for (const t of order) {
          const place = t.view ? await t.view() : t;
          figures.get(t.name).push(...(await typeInto(desktop, { ...t, ...place })));
        }
      }
    } finally {
      for (const fl of floors) await fl.stop();
      for (const p of programs) await p.app.quit();
    }
    const floorOf = Object.fromEntries(floors.map((fl) => [fl.renderer, median(figures.get(fl.name))]));
    console.log(`key to changed pixels, engine switches: ${label}; ${ROUNDS} rounds of ${KEYS} keys, load average now ${loadavg()}`);
    for (const t of targets) {
      const xs = figures.get(t.name);
      const beside = t.view ? `${(median(xs) / floorOf[t.renderer]).toFixed(2)}x the bare view on the same (${t.renderer}) renderer` : '';
      console.log(`  ${t.name.padEnd(44)} median ${f(median(xs)).padStart(5)} ms, p90 ${f(pct(xs, 90)).padStart(5)} ms  ${beside}`);
    }
  }
} finally {
  await desktop.close();
}
