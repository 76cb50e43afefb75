// Notes and diary figures at a user's scale, measured in one run in the real
// window (not a test), each beside its small baseline:
// - a key typed in a 200 KB note and a 200 KB diary entry, key to the next
//   painted frame, beside a 5 KB note and entry (15 keys a second), and the
//   page's long tasks while typing;
// - opening the 200 KB note beside opening a 5 KB one, and a 51 KB note whose
//   first paragraph leaves 1,500 formatting tags open beside an ordinary note
//   of the same size;
// - the notes tab click to the list painted with 2,000 notes of 5 KB;
// - one search keystroke to the list updated over those notes;
// - "corvane.notes.list" from the page.
// With BASELINE_BIN, that program runs beside this build on the same desktop,
// each with a home of its own, and every step alternates between the two, so
// a busy machine weighs on both alike; each figure is printed for both.
//   node bench/notes_measure.mjs                 (after building build/)
//   CORVANE_BIN=/other/build/src/lib/corvane node bench/notes_measure.mjs
//   BASELINE_BIN=/old/build/src/lib/corvane node bench/notes_measure.mjs
//   PARTS=tab,search node bench/notes_measure.mjs
//   OPENS=15 PARTS=open node bench/notes_measure.mjs   (more openings, for a busy machine)
// PARTS picks among list, tab, search, open, type and diary (all by default).
// SPLIT=1 also traces typing in the 200 KB note and prints where a key's time
// goes on the page's main thread (script, style, layout, the engine's
// intersection work for content-visibility, paint, the rest).
import { firstStart, passWelcome, sleep, startApp, startDesktop, waitFor, waitSel } from '../lib/harness.mjs';
import { median } from './procs.mjs';
import { splitTrace } from './trace.mjs';
import { comparedPrograms, record, takeTurns } from './turns.mjs';
import { settle } from './settle.mjs';

const NOTES = Number(process.env.NOTES ?? 2000);
const KEYS = Number(process.env.KEYS ?? 60);
const OPENS = Number(process.env.OPENS ?? 5);
const KEY_INTERVAL_MS = 1000 / 15;
const PARTS = new Set((process.env.PARTS ?? 'list,tab,search,open,type,diary').split(','));

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const f = (x) => x.toFixed(1);
const summary = (xs) => `median ${f(median(xs))} ms, p95 ${f(pct(xs, 95))} ms, max ${f(Math.max(...xs))} ms (${xs.length})`;

// A note's first paragraph opening 1,500 bold tags, each in its own colour,
// and closing none, then 1,500 short paragraphs: 51 KB.
function unclosedFormatting() {
  const colour = (i) => `#${((i * 2654435761) % 0xffffff).toString(16).padStart(6, '0')}`;
  return `<p>${Array.from({ length: 1500 }, (_, i) => `<b style="color:${colour(i)}">`).join('')}first</p>` +
    Array.from({ length: 1500 }, (_, i) => `<p>line ${i}</p>`).join('');
}

// Editor HTML of about `bytes`, paragraphs with some formatting.
function html(bytes, seed) {
  const para = (i) =>
    `<p>Line ${i} of ${seed}: some <strong>bold</strong> words, a <mark>mark</mark> and plain text to fill it.</p>`;
  let out = `<h2>${seed}</h2>`;
  for (let i = 0; out.length < bytes; i++) out += para(i);
  return out;
}

// The main thread's shares of a key's time while typing.
const SHARES = [
  ['script', ['FunctionCall', 'v8.callFunction', 'RunMicrotasks', 'EvaluateScript', 'v8.compile', 'V8.GC_SCAVENGER_SCAVENGE', 'MajorGC', 'MinorGC']],
  ['style', ['UpdateLayoutTree', 'Document::recalcStyle', 'Document::rebuildLayoutTree', 'ParseAuthorStyleSheet']],
  ['layout', ['Layout', 'LocalFrameView::layout', 'LocalFrameView::performLayout', 'PaintLayer::updateLayerPositionsAfterLayout']],
  ['intersections', ['IntersectionObserverController::computeIntersections']],
  ['paint', ['PrePaint', 'Paint', 'CullRectUpdate', 'CompositeLayers', 'LocalFrameView::RunPaintLifecyclePhase', 'LocalFrameView::RunPrePaintLifecyclePhase', 'LocalFrameView::RunCompositingInputsLifecyclePhase', 'PaintArtifactCompositor::Update', 'HitTest']],
];

async function traceTyping(page, keys) {
  const events = [];
  const off = page.client.Tracing.dataCollected(({ value }) => events.push(...value));
  await page.client.Tracing.start({ categories: 'devtools.timeline,blink,v8.execute,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  await typeKeys(page, keys);
  const done = new Promise((r) => page.client.once('Tracing.tracingComplete', r));
  await page.client.Tracing.end();
  await done;
  off();
  return Object.fromEntries(Object.entries(splitTrace(events, SHARES)).map(([share, ms]) => [share, ms / keys]));
}

const call = (page, method, params = {}) => page.invoke('corvane_call', { method, params });
const q = (sel) => JSON.stringify(sel);
const click = (page, sel) =>
  page.evaluate(`(() => { const el = document.querySelector(${q(sel)}); if (!el) throw new Error('no ' + ${q(sel)}); el.click(); return true })()`);

async function seed(main) {
  const stamp = (i) => new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString();
  const note = (id, title, content, i) => ({
    id, title, content, folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: stamp(i), updatedAt: stamp(i),
  });
  const notes = Array.from({ length: NOTES }, (_, i) => note(`bench-${i}`, `Note ${i}`, html(5000, `note ${i}`), i));
  notes.push(note('big', 'Big note', html(200_000, 'big note'), NOTES + 2), note('small', 'Small note', html(5000, 'small note'), NOTES + 1));
  notes.push(note('unclosed', 'Unclosed note', unclosedFormatting(), NOTES + 3), note('same', 'Same size', html(unclosedFormatting().length, 'same size'), NOTES + 4));
  // In parts, each well under the bridge's 16 MiB argument limit (2,000 notes of 5 KB come near it).
  for (let at = 0; at < notes.length; at += 1000) {
    const part = notes.slice(at, at + 1000);
    const r = await call(main, 'corvane.notes.import_from_localstorage', { json: { state: { notes: part } } });
    if (r.notes_imported !== part.length) throw new Error(`seeded ${JSON.stringify(r)}`);
  }
  const month = new Date().toISOString().slice(0, 8);
  const dates = { big: `${month}10`, small: `${month}11` };
  await call(main, 'corvane.diary.upsert', { date: dates.big, content: html(200_000, 'big entry') });
  await call(main, 'corvane.diary.upsert', { date: dates.small, content: html(5000, 'small entry') });
  return dates;
}


// Each key from its event's time stamp to the end of the next frame; the
// page's long tasks are summed beside them.
const LATENCY_PROBE = `(() => {
  window.__keyLatency = [];
  window.__longTasks = 0;
  const record = (e) => {
    const ts = e.timeStamp;
    requestAnimationFrame(() => setTimeout(() => window.__keyLatency.push(performance.now() - ts), 0));
  };
  if (!window.__keyProbe) {
    window.__keyProbe = true;
    document.addEventListener('keydown', record, true);
    document.addEventListener('input', (e) => { if (e.target.matches && e.target.matches('.notes-search input')) record(e); }, true);
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks += e.duration;
    }).observe({ entryTypes: ['longtask'] });
  }
  return true;
})()`;

async function typeKeys(page, n, { interval = KEY_INTERVAL_MS } = {}) {
  await page.evaluate(LATENCY_PROBE);
  const start = Date.now();
  for (let i = 0; i < n; i++) {
    const ch = 'abcdefghij'[i % 10];
    await page.client.Input.dispatchKeyEvent({ type: 'keyDown', key: ch, code: `Key${ch.toUpperCase()}`, text: ch, windowsVirtualKeyCode: ch.toUpperCase().charCodeAt(0) });
    await page.client.Input.dispatchKeyEvent({ type: 'keyUp', key: ch, code: `Key${ch.toUpperCase()}`, windowsVirtualKeyCode: ch.toUpperCase().charCodeAt(0) });
    const wait = start + (i + 1) * interval - Date.now();
    if (wait > 0) await sleep(wait);
  }
  await sleep(1500);
  return page.evaluate('({ keys: window.__keyLatency.slice(), longTasks: window.__longTasks })');
}

const focusEditorEnd = (page) =>
  page.evaluate(`(() => {
    const el = document.querySelector('.rte-content');
    el.focus();
    const r = document.createRange();
    r.selectNodeContents(el.lastElementChild);
    r.collapse(false);
    const s = getSelection();
    s.removeAllRanges();
    s.addRange(r);
    return true;
  })()`);

// The note's title and text shown, and the page settled.
async function openNote(main, id) {
  return main.evaluate(
    settle(
      `document.querySelector('.note-item[data-note-id="${id}"] .note-item-btn').click()`,
      `document.querySelector('.notes-title')?.value && document.querySelector('.rte-content')?.textContent.length > 0`,
      { first: true },
    ),
  );
}

// One program's window, seeded and past the welcome screen.
async function prepare(desktop, name, program) {
  const app = await startApp({ desktop, program });
  const main = await app.page('main');
  await firstStart(main);
  await waitSel(main, '.sidebar [data-view=notes]');
  const dates = await seed(main);
  await main.evaluate('location.reload(), true');
  await sleep(300);
  await passWelcome(main);
  await waitSel(main, '.sidebar [data-view=notes]');
  await waitFor('the notes loaded', () => main.evaluate(`(window.__corvaneDiag?.recentRpcs() ?? []).some((r) => r.method === 'corvane.notes.list' && r.ok)`), { timeout: 60000 });
  return { name, app, main, dates, figures: {} };
}

const programs = comparedPrograms();

const desktop = await startDesktop();
try {
  const runs = [];
  for (const p of programs) runs.push(await prepare(desktop, p.name, p.program));

  if (PARTS.has('list'))
    await takeTurns(runs, 6, async (run, i) => {
      record(run, i === 0 ? 'list first' : 'list', await run.main.evaluate(`(async () => {
        const s = performance.now();
        const r = await window.__CORVANE_IPC__.invoke('corvane_call', { method: 'corvane.notes.list', params: {} });
        if (!Array.isArray(r) || r.length < ${NOTES}) throw new Error('short list');
        return performance.now() - s;
      })()`));
    });

  if (PARTS.has('tab'))
    await takeTurns(runs, 6, async (run, i) => {
      const { main } = run;
      record(run, i === 0 ? 'tab first' : 'tab', await main.evaluate(settle(`document.querySelector('.sidebar [data-view=notes]').click()`, `document.querySelectorAll('.notes-list .note-item').length > 0`)));
      await click(main, '.sidebar [data-view=today]');
      await waitFor('the notes view gone', () => main.evaluate("!document.querySelector('.notes-view')"));
      await sleep(300);
    });

  // One character at a time, each given time to settle; the first keystroke
  // of each round is kept apart.
  if (PARTS.has('search'))
    await takeTurns(runs, 2, async (run, i) => {
      const { main } = run;
      await click(main, '.sidebar [data-view=notes]');
      await waitSel(main, '.notes-list .note-item');
      await main.evaluate(`(() => { const el = document.querySelector('.notes-search input'); el.focus(); return true })()`);
      await main.evaluate(LATENCY_PROBE);
      for (const ch of 'line 12') {
        await main.client.Input.insertText({ text: ch });
        await sleep(400);
      }
      const search = await main.evaluate('window.__keyLatency.slice()');
      record(run, 'search first', search[0]);
      record(run, 'search', search.slice(1));
      await main.evaluate(`(() => {
        const el = document.querySelector('.notes-search input');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '');
        el.dispatchEvent(new Event('input', { bubbles: true }));
        return true;
      })()`);
      await waitFor('the whole list back', () => main.evaluate(`document.querySelectorAll('.notes-list .note-item').length > 2`));
      if (i === 0) {
        await click(main, '.sidebar [data-view=today]');
        await waitFor('the notes view gone', () => main.evaluate("!document.querySelector('.notes-view')"));
      }
    });

  if (PARTS.has('open') || PARTS.has('type')) {
    for (const run of runs) {
      await click(run.main, '.sidebar [data-view=notes]');
      await waitSel(run.main, '.notes-list .note-item');
    }
  }
  if (PARTS.has('open'))
    await takeTurns(runs, OPENS, async (run) => {
      for (const id of ['small', 'big', 'same', 'unclosed']) {
        const { shown, settled } = await openNote(run.main, id);
        record(run, `open ${id}`, settled);
        record(run, `open ${id} shown`, shown);
      }
    });

  if (PARTS.has('type')) {
  for (const id of ['small', 'big'])
    await takeTurns(runs, 2, async (run) => {
      await openNote(run.main, id);
      await focusEditorEnd(run.main);
      const typed = await typeKeys(run.main, KEYS / 2);
      record(run, `type note ${id}`, typed.keys);
      record(run, `long note ${id}`, typed.longTasks / typed.keys.length);
    });
  if (process.env.SPLIT)
    await takeTurns(runs, 2, async (run) => {
      await openNote(run.main, 'big');
      await focusEditorEnd(run.main);
      const split = await traceTyping(run.main, KEYS / 2);
      for (const [share, ms] of Object.entries(split)) record(run, `split ${share}`, ms);
    });
  if (PARTS.has('type'))
  for (const run of runs)
    await waitFor('the typed keys stored', async () => {
      const n = await call(run.main, 'corvane.notes.get', { id: 'big' });
      return n.content.includes('abcdefghij');
    });
  }

  if (PARTS.has('diary')) {
  for (const run of runs) await click(run.main, '.sidebar [data-view=diary]');
  for (const which of ['small', 'big'])
    await takeTurns(runs, 2, async (run) => {
      const { main, dates } = run;
      await waitSel(main, `.diary-cell[data-date="${dates[which]}"]`);
      await click(main, `.diary-cell[data-date="${dates[which]}"]`);
      await waitFor('the entry open', () => main.evaluate(`document.querySelector('.diary-editor .rte-content')?.textContent.length > 1000`));
      // The sheet fades in over a third of a second; keys typed meanwhile
      // are measured with the fade's frames, which do not depend on the
      // entry (a 5 KB one shows the same), so the typing starts after it.
      await waitFor('the sheet faded in', () => main.evaluate(`(document.querySelector('.diary-sheet')?.getAnimations() ?? []).length === 0`));
      await focusEditorEnd(main);
      const typed = await typeKeys(main, KEYS / 2);
      record(run, `type diary ${which}`, typed.keys);
      record(run, `long diary ${which}`, typed.longTasks / typed.keys.length);
      await click(main, '.toolbar [aria-label="Back"]');
    });
  }

  const line = (label, key, { first } = {}) => {
    for (const run of runs) {
      const xs = run.figures[key];
      if (!xs) continue;
      const extra = first ? ` (first ${run.figures[first].map(f).join(', ')} ms)` : '';
      console.log(`${label} [${run.name}]: ${summary(xs)}${extra}`);
    }
  };
  const longLine = (label, key) => {
    for (const run of runs) if (run.figures[key]) console.log(`${label} [${run.name}]: ${run.figures[key].map(f).join(', ')} ms a key`);
  };
  line(`corvane.notes.list from the page, ${NOTES + 4} notes`, 'list', { first: 'list first' });
  line(`notes tab click to list painted, ${NOTES + 4} notes`, 'tab', { first: 'tab first' });
  line(`search keystroke to list painted, ${NOTES + 4} notes`, 'search', { first: 'search first' });
  line('open the 200 KB note, to its text shown', 'open big shown');
  line('open the 200 KB note, to the page settled', 'open big');
  line('open a 5 KB note, to its text shown', 'open small shown');
  line('open a 5 KB note, to the page settled', 'open small');
  line('open the 51 KB note of 1,500 open tags, to its text shown', 'open unclosed shown');
  line('open the 51 KB note of 1,500 open tags, to the page settled', 'open unclosed');
  line('open an ordinary 51 KB note, to its text shown', 'open same shown');
  line('open an ordinary 51 KB note, to the page settled', 'open same');
  line('key to painted, 200 KB note', 'type note big');
  line('key to painted, 5 KB note', 'type note small');
  longLine('long tasks while typing, 200 KB note', 'long note big');
  longLine('long tasks while typing, 5 KB note', 'long note small');
  for (const run of runs)
    if (run.figures['split script'])
      console.log(`a key's main-thread time in the 200 KB note, traced [${run.name}]: ${Object.keys(run.figures)
        .filter((k) => k.startsWith('split '))
        .map((k) => `${k.slice(6)} ${f(median(run.figures[k]))}`)
        .join(', ')} ms`);
  line('key to painted, 200 KB diary entry', 'type diary big');
  line('key to painted, 5 KB diary entry', 'type diary small');
  longLine('long tasks while typing, 200 KB diary entry', 'long diary big');
  longLine('long tasks while typing, 5 KB diary entry', 'long diary small');
  for (const run of runs) await run.app.quit();
} finally {
  await desktop.close();
}
