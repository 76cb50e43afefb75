// The two long list replies from the page, measured in one run (not a test):
// "corvane.todo.list" at 10,000 tasks and "corvane.notes.list" at 10,000
// notes of about 2 KB (the notes benchmark's notes), each from the page's
// call to the value in hand, beside its floors: the page's JSON.parse of the
// same reply text alone, and an in-page resolved promise. NOTES may list
// several counts, each measured in turn after the notes are added up to it,
// with the time per 1,000 notes beside each, so growth faster than the data
// shows in one run.
// With BASELINE_BIN that program runs beside this build on the same desktop,
// each with a home of its own, the calls taking turns, so a busy machine
// weighs on both alike.
//   node bench/lists_measure.mjs                 (after building build/)
//   BASELINE_BIN=/old/build/src/lib/corvane node bench/lists_measure.mjs
//   CALLS=20 TASKS=10000 NOTES=10000 node bench/lists_measure.mjs
//   NOTES=10000,20000,40000 node bench/lists_measure.mjs
// SPLIT=1 also times, for each call, when its answer's last channel message
// reached the page and how long the page took to handle it (the transport's
// message read and the bridge's handling), by wrapping the transport's
// message handler, and, for an answer the page fetches from the page scheme,
// when its text was in.
import { readFileSync } from 'node:fs';
import { firstStart, startApp, startDesktop, waitSel } from '../lib/harness.mjs';
import { median, programFlagsEnv, seedTasks } from './procs.mjs';
import { comparedPrograms, record, takeTurns } from './turns.mjs';

const TASKS = Number(process.env.TASKS ?? 10000);
const NOTE_COUNTS = String(process.env.NOTES ?? 10000).split(',').map(Number).sort((a, b) => a - b);
const CALLS = Number(process.env.CALLS ?? 12);
const SPLIT = process.env.SPLIT === '1';
const f = (x) => x.toFixed(1);
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const summary = (xs) => `median ${f(median(xs))} ms, min ${f(Math.min(...xs))} ms, max ${f(Math.max(...xs))} ms (${xs.length})`;

// About 2 KB of the HTML the editor writes, as in bench/notes_bench.cpp.
function noteHtml(i) {
  let html = `<h2>Note ${i}</h2>`;
  while (html.length < 2000) html += '<p>Some <strong>bold</strong> words, a <mark>mark</mark> and plain text to fill the line.</p>';
  return html;
}

// Notes `from` to `n`, in slices, each argument text well inside the command's size limit.
async function seedNotes(page, n, start = 0) {
  const slice = 2000;
  for (let from = start; from < n; from += slice) {
    const notes = Array.from({ length: Math.min(slice, n - from) }, (_, k) => {
      const i = from + k;
      return {
        id: `bench-note-${i}`,
        title: `Note ${i}`,
        content: noteHtml(i),
        folderId: i % 3 === 0 ? 'work' : null,
        createdAt: '2025-01-01T00:00:00.000Z',
        updatedAt: `2025-01-01T00:00:${10 + (i % 50)}.000Z`,
      };
    });
    const r = await page.invoke('corvane_call', { method: 'corvane.notes.import_from_localstorage', params: { json: { state: { notes } } } });
    if (r.notes_imported !== notes.length) throw new Error(`seeded ${JSON.stringify(r)}`);
  }
}

async function prepare(desktop, name, program) {
  const app = await startApp({ desktop, env: programFlagsEnv(), ...(program ? { program } : {}) });
  const main = await app.page('main');
  await firstStart(main);
  await waitSel(main, '.sidebar [data-view=tasks]');
  await seedTasks(main, TASKS);
  if (SPLIT) await main.evaluate(WRAP_TRANSPORT);
  return { name, app, main, figures: {} };
}

// Notes the time each channel message reached the page and how long its
// handling took, the answer's settling included.
const WRAP_TRANSPORT = `(() => {
  const t = qt.webChannelTransport;
  const handle = t.onmessage;
  window.__benchMessages = [];
  t.onmessage = function (message) {
    const at = performance.now();
    const r = handle.call(this, message);
    window.__benchMessages.push({ at, took: performance.now() - at, chars: message.data.length });
    return r;
  };
  // A long answer fetched from the page scheme: when its last byte is in.
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (...args) {
    this.addEventListener('load', () => { window.__benchFetched = performance.now(); });
    return send.apply(this, args);
  };
  return true;
})()`;

// The call from the page to its value, and, for the floor, the same reply
// text read by JSON.parse alone.
const call = (method, least) => `(async () => {
  window.__benchMessages = window.__benchMessages && [];
  window.__benchFetched = null;
  const s = performance.now();
  const r = await window.__CORVANE_IPC__.invoke('corvane_call', { method: ${JSON.stringify(method)}, params: {} });
  const took = performance.now() - s;
  if (!Array.isArray(r) || r.length < ${least}) throw new Error('short list: ' + (r && r.length));
  const text = JSON.stringify(r);
  const p = performance.now();
  JSON.parse(text);
  const parse = performance.now() - p;
  const m = window.__benchMessages ?? [];
  const last = m.reduce((a, b) => (b.took > (a?.took ?? -1) ? b : a), null);
  const fetched = window.__benchFetched === null ? null : window.__benchFetched - s;
  return { took, parse, bytes: new TextEncoder().encode(text).length, reached: last ? last.at - s : null, handled: last ? last.took : null, fetched };
})()`;
const BARE = `(async () => { const s = performance.now(); await Promise.resolve(1); return performance.now() - s; })()`;

// [figure key, method, rows] for each list measured at each count of notes; the tasks at the first.
const lists = (notes, first) => [
  ...(first ? [['todo', 'corvane.todo.list', TASKS]] : []),
  [`notes ${notes}`, 'corvane.notes.list', notes],
];

const desktop = await startDesktop();
try {
  console.log(`load average at the start: ${loadavg()}`);
  const runs = [];
  for (const p of comparedPrograms()) runs.push(await prepare(desktop, p.name, p.program));
  const bytes = {};
  const measured = [];
  let seeded = 0;
  for (const notes of NOTE_COUNTS) {
    for (const run of runs) await seedNotes(run.main, notes, seeded);
    seeded = notes;
    const here = lists(notes, measured.length === 0);
    measured.push(...here);
    await takeTurns(runs, CALLS + 1, async (run, round) => {
      for (const [key, method, least] of here) {
        const r = await run.main.evaluate(call(method, least));
        if (round === 0) continue; // the first call of a list sets up what later ones reuse
        bytes[key] = r.bytes;
        record(run, key, r.took);
        record(run, `${key} parse`, r.parse);
        if (r.reached !== null) {
          record(run, `${key} reached`, r.reached);
          record(run, `${key} handled`, r.handled);
        }
        if (r.fetched !== null) record(run, `${key} fetched`, r.fetched);
      }
      record(run, 'bare', await run.main.evaluate(BARE));
    });
    console.log(`load average after ${notes} notes: ${loadavg()}`);
  }
  for (const run of runs) {
    const fig = run.figures;
    console.log(`${run.name}:`);
    for (const [key, method, n] of measured) {
      const perThousand = (xs) => f((median(xs) * 1000) / n);
      console.log(`  ${method} from the page, ${n} rows (${(bytes[key] / 1e6).toFixed(2)} MB of reply text): ${summary(fig[key])}; ${perThousand(fig[key])} ms per 1,000 rows`);
      console.log(`    floor, JSON.parse of the same text in the page: ${summary(fig[`${key} parse`])}; ${perThousand(fig[`${key} parse`])} ms per 1,000 rows`);
      if (fig[`${key} reached`]) {
        console.log(`    the answer's last message at the page's transport: ${summary(fig[`${key} reached`])}; its handling there: ${summary(fig[`${key} handled`])}`);
      }
      if (fig[`${key} fetched`]) console.log(`    its text fetched from the page scheme: ${summary(fig[`${key} fetched`])}`);
    }
    console.log(`  in-page resolved promise (floor): ${summary(fig.bare)}`);
  }
  for (const run of runs) await run.app.quit();
} finally {
  await desktop.close();
}
