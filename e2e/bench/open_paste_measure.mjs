// Opening and pasting long texts in the real window (not a test), each
// beside its small baseline, in one run:
// - the first opening of the 200 KB note after a start, beside the first
//   opening of a 5 KB note after a start, and later openings of both;
// - opening a 200 KB diary entry beside a 5 KB one;
// - pasting 200 KB of text (plain, and as HTML the way a browser copies it)
//   into a note and into a diary entry, from the paste event to the answer
//   of the save that stores it, beside a paste of 2 KB; the page's longest
//   task meanwhile says whether the window kept answering.
// With BASELINE_BIN, that program runs beside this build on the same desktop,
// each with a home of its own, and every step alternates between the two, so
// a busy machine weighs on both alike; each figure is printed for both.
//   node bench/open_paste_measure.mjs                 (after building build/)
//   BASELINE_BIN=/old/build/src/lib/corvane node bench/open_paste_measure.mjs
//   PARTS=paste ROUNDS=6 node bench/open_paste_measure.mjs
// PARTS picks among first, diary and paste (all by default). LIST_WAIT_MS is
// how long the notes list is shown before the first opening after a start
// (300 by default; the long notes it shows are read ahead while it is idle,
// which a longer wait lets finish). PROFILE=first,
// diary or paste records the page's CPU profile over that part's long cases
// (this build only) and prints the functions with the most time of their own.
import { passWelcome, sleep, startApp, startDesktop, waitFor, waitSel } from '../lib/harness.mjs';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { median } from './procs.mjs';
import { longTasks, topSelf } from './trace.mjs';
import { comparedPrograms, record, startOnDashboard, takeTurns } from './turns.mjs';
import { settle } from './settle.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 4);
const PARTS = new Set((process.env.PARTS ?? 'first,diary,paste').split(','));
const PROFILE = process.env.PROFILE ?? '';
const BIG = 200_000;
const LIST_WAIT_MS = Number(process.env.LIST_WAIT_MS ?? 300);

const f = (x) => x.toFixed(1);
const summary = (xs) => `median ${f(median(xs))} ms, min ${f(Math.min(...xs))}, max ${f(Math.max(...xs))} (${xs.length})`;
const q = (sel) => JSON.stringify(sel);
const call = (page, method, params = {}) => page.invoke('corvane_call', { method, params });
const click = (page, sel) =>
  page.evaluate(`(() => { const el = document.querySelector(${q(sel)}); if (!el) throw new Error('no ' + ${q(sel)}); el.click(); return true })()`);

// Editor HTML of about `bytes`, paragraphs with some formatting.
function html(bytes, seed) {
  const para = (i) =>
    `<p>Line ${i} of ${seed}: some <strong>bold</strong> words, a <mark>mark</mark> and plain text to fill it.</p>`;
  let out = `<h2>${seed}</h2>`;
  for (let i = 0; out.length < bytes; i++) out += para(i);
  return out;
}

// Plain text of about `bytes` in lines, with runs of spaces and empty lines.
function text(bytes, seed) {
  let out = '';
  for (let i = 0; out.length < bytes; i++) out += `${seed} line ${i}:  two spaces, then words to fill the line up.${i % 7 === 0 ? '\n' : ''}\n`;
  return out;
}

// The same text as a browser puts it on the clipboard: HTML beside it.
const asHtml = (plain) =>
  `<meta charset="utf-8"><div>${plain
    .split('\n')
    .map((line) => (line ? `<p>${line.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</p>` : '<br>'))
    .join('')}</div>`;

const PASTE_NOTES = 4 * ROUNDS;
const pasteDates = (month) => Array.from({ length: 24 }, (_, i) => `${month}${String(i + 1).padStart(2, '0')}`).filter((d) => !d.endsWith('10') && !d.endsWith('11'));

async function seed(main) {
  const stamp = (i) => new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString();
  const note = (id, title, content, i) => ({
    id, title, content, folderId: null, starred: false, pinned: false, tags: [], deleted: false, createdAt: stamp(i), updatedAt: stamp(i),
  });
  const notes = Array.from({ length: 200 }, (_, i) => note(`bench-${i}`, `Note ${i}`, html(5000, `note ${i}`), i));
  notes.push(note('big', 'Big note', html(BIG, 'big note'), 1000), note('small', 'Small note', html(5000, 'small note'), 1001));
  for (let i = 0; i < PASTE_NOTES; i++) notes.push(note(`paste-${i}`, `Paste ${i}`, '<p>Before the paste.</p>', 1002 + i));
  const r = await call(main, 'corvane.notes.import_from_localstorage', { json: { state: { notes } } });
  if (r.notes_imported !== notes.length) throw new Error(`seeded ${JSON.stringify(r)}`);
  const month = new Date().toISOString().slice(0, 8);
  await call(main, 'corvane.diary.upsert', { date: `${month}10`, content: html(BIG, 'big entry') });
  await call(main, 'corvane.diary.upsert', { date: `${month}11`, content: html(5000, 'small entry') });
  return { big: `${month}10`, small: `${month}11`, paste: pasteDates(month) };
}


const openNote = (main, id) =>
  main.evaluate(
    settle(
      `document.querySelector('.note-item[data-note-id="${id}"] .note-item-btn').click()`,
      `document.querySelector('.notes-title')?.value && document.querySelector('.rte-content')?.textContent.length > 0`,
      { first: true },
    ),
  );

const openEntry = (main, date) =>
  main.evaluate(
    settle(
      `document.querySelector('.diary-cell[data-date="${date}"]').click()`,
      `document.querySelector('.diary-editor .rte-content')?.textContent.length > 0`,
      { first: true },
    ),
  );

// A paste at the editor's end, from the event to the answer of the first
// save after it (`method`), with the page's longest task meanwhile.
const paste = (main, { plain, withHtml, method }) => main.evaluate(`(async () => {
  const el = document.querySelector('.rte-content');
  el.focus();
  const r = document.createRange();
  r.selectNodeContents(el.lastElementChild);
  r.collapse(false);
  getSelection().removeAllRanges();
  getSelection().addRange(r);
  await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 50)));
  const diag = window.__corvaneDiag;
  const seqBefore = Math.max(0, ...diag.recentRpcs().map((c) => c.seq));
  let longest = 0;
  const lt = new PerformanceObserver((list) => { for (const e of list.getEntries()) longest = Math.max(longest, e.duration); });
  lt.observe({ entryTypes: ['longtask'] });
  const dt = new DataTransfer();
  dt.setData('text/plain', ${JSON.stringify(plain)});
  ${withHtml ? `dt.setData('text/html', ${JSON.stringify(asHtml(plain))});` : ''}
  const t0 = performance.now();
  el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  const handled = performance.now() - t0;
  let stored = null;
  for (let i = 0; i < 6000 && stored === null; i++) {
    await new Promise((res) => setTimeout(res, 4));
    const done = diag.recentRpcs().find((c) => c.seq > seqBefore && c.method === ${JSON.stringify(method)});
    if (done) {
      if (!done.ok) throw new Error('the save failed: ' + done.error);
      stored = performance.now() - t0;
    }
  }
  await new Promise((res) => setTimeout(res, 100));
  lt.disconnect();
  if (stored === null) throw new Error('nothing stored');
  return { handled, stored, longest };
})()`);

async function profiled(run, part, f) {
  if (process.env.TRACE === part && run.name === 'this build') {
    const events = [];
    const client = run.main.client;
    const off = client.Tracing.dataCollected(({ value }) => events.push(...value));
    await client.Tracing.start({ categories: 'toplevel,devtools.timeline,blink,v8.execute,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
    try {
      return await f();
    } finally {
      const done = new Promise((r) => client.once('Tracing.tracingComplete', r));
      await client.Tracing.end();
      await done;
      off();
      (run.traces ??= []).push(longTasks(events));
    }
  }
  if (PROFILE !== part || run.name !== 'this build') return f();
  const { Profiler } = run.main.client;
  await Profiler.enable();
  await Profiler.setSamplingInterval({ interval: 200 });
  await Profiler.start();
  try {
    return await f();
  } finally {
    const { profile } = await Profiler.stop();
    (run.profiles ??= []).push(profile);
  }
}

// A new start of the program on its home, past the welcome screen with the notes listed.
async function restart(run) {
  await run.app.quit();
  run.app = await startApp({ desktop: run.desktop, program: run.program, home: run.home });
  run.main = await run.app.page('main');
  await passWelcome(run.main);
  await waitSel(run.main, '.sidebar [data-view=notes]');
  await waitFor('the notes loaded', () => run.main.evaluate(`(window.__corvaneDiag?.recentRpcs() ?? []).some((r) => r.method === 'corvane.notes.list' && r.ok)`), { timeout: 60000 });
  // What a start does in its first seconds is not the opening's.
  await sleep(1500);
}

const programs = comparedPrograms();

const desktop = await startDesktop();
try {
  const runs = [];
  for (const p of programs) {
    const { home, app, main } = await startOnDashboard(desktop, p);
    const dates = await seed(main);
    const run = { ...p, desktop, home, app, main, dates, figures: {}, pasted: 0, pastedDates: 0 };
    runs.push(run);
  }
  const toNotes = async (run) => {
    await click(run.main, '.sidebar [data-view=notes]');
    await waitSel(run.main, '.notes-list .note-item');
    await sleep(LIST_WAIT_MS);
  };

  // Each start opens one note first, the 200 KB one every other round.
  if (PARTS.has('first'))
    await takeTurns(runs, 2 * ROUNDS, async (run, i) => {
      await restart(run);
      await toNotes(run);
      const [first, second] = i % 2 === 0 ? ['big', 'small'] : ['small', 'big'];
      const opened = await profiled(run, 'first', () => openNote(run.main, first));
      record(run, `first ${first}`, opened.shown);
      record(run, `first ${first} settled`, opened.settled);
      for (let k = 0; k < 2; k++)
        for (const id of [second, first]) {
          const again = await openNote(run.main, id);
          record(run, `later ${id}`, again.shown);
        }
    });

  if (PARTS.has('diary')) {
    for (const run of runs) {
      await restart(run);
      await click(run.main, '.sidebar [data-view=diary]');
    }
    await takeTurns(runs, 2 * ROUNDS, async (run, i) => {
      for (const which of i % 2 === 0 ? ['big', 'small'] : ['small', 'big']) {
        const date = run.dates[which];
        await waitSel(run.main, `.diary-cell[data-date="${date}"]`);
        const opened = await (which === 'big' ? profiled(run, 'diary', () => openEntry(run.main, date)) : openEntry(run.main, date));
        record(run, `diary ${which}${i === 0 ? ' first' : ''}`, opened.shown);
        record(run, `diary ${which} settled`, opened.settled);
        await click(run.main, '.toolbar [aria-label="Back"]');
        await sleep(300);
      }
    });
  }

  if (PARTS.has('paste')) {
    const cases = [
      { key: 'text', plain: text(BIG, 'pasted'), withHtml: false },
      { key: 'html', plain: text(BIG, 'pasted'), withHtml: true },
      { key: 'small', plain: text(2000, 'pasted'), withHtml: false },
    ];
    for (const run of runs) {
      await restart(run);
      await toNotes(run);
    }
    await takeTurns(runs, ROUNDS, async (run, i) => {
      for (const c of i % 2 === 0 ? cases : [...cases].reverse()) {
        const id = `paste-${run.pasted++}`;
        await openNote(run.main, id);
        const pasted = await (c.key === 'small' ? paste(run.main, { ...c, method: 'corvane.notes.update' }) : profiled(run, 'paste', () => paste(run.main, { ...c, method: 'corvane.notes.update' })));
        record(run, `paste note ${c.key}`, pasted.stored);
        record(run, `paste note ${c.key} longest`, pasted.longest);
        const stored = await call(run.main, 'corvane.notes.get', { id });
        if (!stored.content.includes(`pasted line ${c.key === 'small' ? 20 : 2000}:`)) throw new Error(`the paste into ${id} was not stored whole`);
        (run.stored ??= new Map()).set(id, stored.content);
      }
    });
    for (const run of runs) await click(run.main, '.sidebar [data-view=diary]');
    await takeTurns(runs, ROUNDS, async (run, i) => {
      for (const c of i % 2 === 0 ? cases : [...cases].reverse()) {
        const date = run.dates.paste[run.pastedDates++];
        await waitSel(run.main, `.diary-cell[data-date="${date}"]`);
        await click(run.main, `.diary-cell[data-date="${date}"]`);
        await waitSel(run.main, '.diary-editor .rte-content');
        await waitFor('the sheet faded in', () => run.main.evaluate(`(document.querySelector('.diary-sheet')?.getAnimations() ?? []).length === 0`));
        const pasted = await (c.key === 'small' ? paste(run.main, { ...c, method: 'corvane.diary.upsert' }) : profiled(run, 'paste', () => paste(run.main, { ...c, method: 'corvane.diary.upsert' })));
        record(run, `paste diary ${c.key}`, pasted.stored);
        record(run, `paste diary ${c.key} longest`, pasted.longest);
        await click(run.main, '.toolbar [aria-label="Back"]');
        await sleep(300);
      }
    });
  }

  // Both programs pasted the same texts into notes of the same names: what they stored must be the same.
  if (runs.length === 2 && runs[0].stored && runs[1].stored) {
    const differ = [...runs[0].stored].filter(([id, content]) => runs[1].stored.get(id) !== content).map(([id]) => id);
    console.log(`pastes stored the same by both programs: ${differ.length === 0 ? `yes (${runs[0].stored.size} notes)` : `no: ${differ.join(', ')}`}`);
  }
  const line = (label, key) => {
    for (const run of runs) if (run.figures[key]) console.log(`${label} [${run.name}]: ${summary(run.figures[key])}`);
  };
  line('first open after a start, 200 KB note, to its text shown', 'first big');
  line('first open after a start, 200 KB note, to the page settled', 'first big settled');
  line('first open after a start, 5 KB note, to its text shown', 'first small');
  line('later opens, 200 KB note, to its text shown', 'later big');
  line('later opens, 5 KB note, to its text shown', 'later small');
  line('first diary open after a start, 200 KB entry, to its text shown', 'diary big first');
  line('first diary open after a start, 5 KB entry, to its text shown', 'diary small first');
  line('diary open, 200 KB entry, to its text shown', 'diary big');
  line('diary open, 200 KB entry, to the page settled', 'diary big settled');
  line('diary open, 5 KB entry, to its text shown', 'diary small');
  line('diary open, 5 KB entry, to the page settled', 'diary small settled');
  for (const where of ['note', 'diary']) {
    line(`paste 200 KB of text into a ${where}, to stored`, `paste ${where} text`);
    line(`  the page's longest task meanwhile`, `paste ${where} text longest`);
    line(`paste 200 KB of text as HTML into a ${where}, to stored`, `paste ${where} html`);
    line(`  the page's longest task meanwhile`, `paste ${where} html longest`);
    line(`paste 2 KB of text into a ${where}, to stored`, `paste ${where} small`);
    line(`  the page's longest task meanwhile`, `paste ${where} small longest`);
  }
  // PROFILE_OUT=folder also writes each profile as a file DevTools opens.
  if (process.env.PROFILE_OUT)
    for (const run of runs)
      for (const [i, profile] of (run.profiles ?? []).entries())
        writeFileSync(path.join(process.env.PROFILE_OUT, `${PROFILE}-${i + 1}.cpuprofile`), JSON.stringify(profile));
  for (const run of runs)
    for (const [i, profile] of (run.profiles ?? []).entries()) console.log(`CPU profile ${i + 1} of ${PROFILE} [${run.name}], time of their own:\n${topSelf(profile)}`);
  for (const run of runs)
    for (const [i, trace] of (run.traces ?? []).entries()) console.log(`long tasks ${i + 1} of ${process.env.TRACE} [${run.name}]:\n${trace}`);
  for (const run of runs) await run.app.quit();
} finally {
  await desktop.close();
}
