// Opening stored notes of the shapes that once held the window (deep quotes
// and lists, runs of breaks, rules, empty paragraphs, tables and lists left
// open, up to the rich-text size limit) in the real window (not a test), each beside an ordinary note of the same
// byte size, in turns: the time from the click to the first frame showing
// the note's text, and the page's longest task meanwhile. Each shape's line
// gives both medians, their ratio to the ordinary note's beside the floor of
// 1.5, and whether the longest task stayed under the floor of 1 s.
// With BASELINE_BIN, that program runs beside this build on the same desktop,
// each with a home of its own, every step alternating between the two.
// Every opening reads its note's text: each round stores new texts of the
// same size and shape for each pair and loads the page again before it, and
// the long notes the page reads ahead while idle are others. AGAIN=1 also opens each note a second
// time in its round, as the page may have kept it from the first.
//   node bench/stored_shapes_measure.mjs
//   BASELINE_BIN=/old/build/src/lib/corvane ROUNDS=3 node bench/stored_shapes_measure.mjs
// SHAPES=0,3 picks shapes by their place in the table. TRACE=1 records a
// DevTools trace of each shape's opening in this build's last round and
// prints where its main thread's time went and its long tasks; PROFILE=1
// records a CPU profile there instead and prints the functions that took most.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { click, passWelcome, sleep, startDesktop, waitSel } from '../lib/harness.mjs';
import { openMeasured, ordinaryHtml, pageAnswers, storedShapes } from '../lib/stored_shapes.mjs';
import { median } from './procs.mjs';
import { longTasks, selfTimeByName, topSelf } from './trace.mjs';
import { comparedPrograms, record, startOnDashboard, takeTurns } from './turns.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const AGAIN = process.env.AGAIN === '1';
const all = storedShapes();
const picked = process.env.SHAPES ? process.env.SHAPES.split(',').map(Number) : all.map((_, i) => i);
const shapes = picked.map((i) => ({ ...all[i], index: i }));
const f = (x) => x.toFixed(0);
const call = (page, method, params = {}) => page.invoke('corvane_call', { method, params });
const stamp = new Date(Date.UTC(2025, 0, 1)).toISOString();

const note = (id, content, pinned = false) => ({ id, title: id, content, folderId: null, starred: false, pinned, tags: [], deleted: false, createdAt: stamp, updatedAt: stamp });
// Each round's texts are new, their first text marked with the round, so no
// opening finds a document kept from an earlier one; the size and the shape
// stay the same.
const roundMark = (marker, round) => `${marker} (round ${round})`;
const shapeText = (shape, round) => ({ marker: roundMark(shape.marker, round), html: shape.html.replace(shape.marker, roundMark(shape.marker, round)) });
const ordinaryText = (shape, round) => {
  const marker = roundMark(`ordinary ${shape.index} start`, round);
  return { marker, html: ordinaryHtml(shape.html.length, marker) };
};
// Long notes pinned at the top of the list: the page reads the first few long
// notes its list shows ahead of their opening while idle, and these are the
// ones it reads, never a note a round opens, which must be read as it opens.
const AHEAD_TAKEN = 3;
const aheadTaken = Array.from({ length: AHEAD_TAKEN }, (_, i) => `read-ahead-${i}`);

async function seed(main) {
  for (const shape of shapes) {
    await call(main, 'corvane.notes.create', note(`shape-${shape.index}`, shape.html));
    await call(main, 'corvane.notes.create', note(`ordinary-${shape.index}`, ordinaryHtml(shape.html.length, `ordinary ${shape.index} start`)));
  }
  for (const id of aheadTaken) await call(main, 'corvane.notes.create', note(id, ordinaryHtml(24000, id), true));
  await call(main, 'corvane.notes.create', note('rest', '<p>a short note to open between</p>'));
}

// Stores this round's texts of `shape`'s pair and loads the page again, which
// reads its notes only as it starts (and keeps no document from before), then
// shows the notes. Stored last, the pair and the note opened between them
// are at the top of the list, under the pinned ones, where their rows are drawn.
async function newTexts(main, shape, round) {
  await call(main, 'corvane.notes.update', { id: 'rest', patch: { title: 'rest' } });
  await call(main, 'corvane.notes.update', { id: `ordinary-${shape.index}`, patch: { content: ordinaryText(shape, round).html } });
  await call(main, 'corvane.notes.update', { id: `shape-${shape.index}`, patch: { content: shapeText(shape, round).html } });
  await main.evaluate('location.reload(), true');
  await sleep(300);
  await passWelcome(main);
  await waitSel(main, '.dashboard .sidebar [data-view=notes]');
  await click(main, '.sidebar [data-view=notes]');
  await waitSel(main, `.note-item[data-note-id="shape-${shape.index}"]`, 60000);
}

// `f` under a DevTools trace of the page, whose summary goes to the run's traces under `label`.
async function traced(run, label, f) {
  const events = [];
  const { client } = run.main;
  const off = client.Tracing.dataCollected(({ value }) => events.push(...value));
  await client.Tracing.start({ categories: 'toplevel,devtools.timeline,blink,v8.execute,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  try {
    return await f();
  } finally {
    const done = new Promise((r) => client.once('Tracing.tracingComplete', r));
    await client.Tracing.end();
    await done;
    off();
    const self = selfTimeByName(events, 16).map(([name, ms]) => `${name} ${f1(ms)}`).join(', ');
    (run.traces ??= []).push(`${label}: time of its own by event: ${self}\n long tasks:\n${longTasks(events)}`);
  }
}
const f1 = (x) => x.toFixed(1);

// `f` under a CPU profile of the page, whose top functions go to the run's traces under `label`.
async function profiled(run, label, f) {
  const { Profiler } = run.main.client;
  await Profiler.enable();
  await Profiler.setSamplingInterval({ interval: 200 });
  await Profiler.start();
  try {
    return await f();
  } finally {
    const { profile } = await Profiler.stop();
    // PROFILE_OUT=folder also writes each profile as a file DevTools opens.
    if (process.env.PROFILE_OUT) writeFileSync(path.join(process.env.PROFILE_OUT, `${label}.cpuprofile`), JSON.stringify(profile));
    (run.traces ??= []).push(`${label}, CPU profile, time of their own:\n${topSelf(profile, Number(process.env.PROFILE_TOP ?? 25))}`);
  }
}

async function open(run, id, marker) {
  const opened = await run.main
    .evaluate(openMeasured(`document.querySelector('.note-item[data-note-id="${id}"] .note-item-btn').click()`, '.notes-view .rte-content', marker, 120000))
    .catch(() => null);
  if (!opened || opened.crashed || opened.shown === null || !(await pageAnswers(run.main, 30000))) {
    record(run, `${id} failed`, 1);
    return null;
  }
  return opened;
}

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const startLoad = load();
const programs = comparedPrograms();
const desktop = await startDesktop();
try {
  const runs = [];
  for (const p of programs) {
    const { app, main } = await startOnDashboard(desktop, p);
    await seed(main);
    runs.push({ ...p, app, main, figures: {} });
  }
  await takeTurns(runs, ROUNDS, async (run, round) => {
    for (const shape of shapes) {
      await newTexts(run.main, shape, round);
      const pair = [
        [`shape-${shape.index}`, shapeText(shape, round).marker],
        [`ordinary-${shape.index}`, ordinaryText(shape, round).marker],
      ];
      for (const [id, marker] of round % 2 === 0 ? pair : [...pair].reverse()) {
        // Away first, so each opening builds its editor anew.
        await open(run, 'rest', 'a short note');
        const watched = run.name === 'this build' && round === ROUNDS - 1 && id.startsWith('shape-');
        const how = !watched ? null : process.env.PROFILE ? profiled : process.env.TRACE ? traced : null;
        const opened = how ? await how(run, id, () => open(run, id, marker)) : await open(run, id, marker);
        if (opened) {
          record(run, `${id} shown`, opened.shown);
          record(run, `${id} longest`, opened.longest);
        }
      }
      if (!AGAIN) continue;
      // AGAIN=1: each note of the pair opened a second time, from the
      // document the page may have kept of its first opening.
      for (const [id, marker] of pair) {
        await open(run, 'rest', 'a short note');
        const opened = await open(run, id, marker);
        if (opened) {
          record(run, `${id} again shown`, opened.shown);
          record(run, `${id} again longest`, opened.longest);
        }
      }
    }
  });
  console.log(`stored shapes, ${ROUNDS} rounds, load ${startLoad} at the start, ${load()} at the end; medians, the shape beside an ordinary note of its size`);
  for (const run of runs) {
    console.log(`[${run.name}]`);
    for (const shape of shapes) {
      const m = (key) => (run.figures[key] ? median(run.figures[key]) : NaN);
      const failed = run.figures[`shape-${shape.index} failed`];
      const kb = `${Math.round(shape.html.length / 1024)} KB`;
      if (failed) {
        console.log(`  ${shape.name} (${kb}): FAILED to open (${failed.length} of ${ROUNDS})`);
        continue;
      }
      // The engine reports tasks of 50 ms and more: a pause under that is none.
      const pause = (x) => (x > 0 ? `${f(x)} ms` : 'none over 50 ms');
      const figures = (label, again) => {
        const [s, sl, o, ol] = ['shape', 'ordinary'].flatMap((kind) => [`${kind}-${shape.index}${again} shown`, `${kind}-${shape.index}${again} longest`].map(m));
        const ratio = sl > 0 ? `x${(sl / Math.max(ol, 50)).toFixed(2)} of the ordinary one's or 50 ms, floor x1.5` : 'floor x1.5';
        console.log(
          `  ${label}: open ${f(s)} ms beside ${f(o)} ms (x${(s / o).toFixed(2)}, floor x1.5), ` +
            `longest task ${pause(sl)} beside ${pause(ol)} (${ratio}; under 1000 ms: ${sl < 1000 ? 'yes' : 'NO'})`,
        );
      };
      figures(`${shape.name} (${kb})`, '');
      if (AGAIN) figures('    opened again', ' again');
    }
  }
  for (const run of runs) for (const trace of run.traces ?? []) console.log(`trace of ${trace}`);
  for (const run of runs) await run.app.quit();
} finally {
  await desktop.close();
}
