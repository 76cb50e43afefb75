// Task figures from the page at a user's scale, measured in one run (not a
// test):
// - "corvane.todo.list" at 10,000 tasks, the call from the page to the value
//   in hand, beside an in-page resolved promise (the floor);
// - a task added in the Tasks view at 1,000 and at 20,000 tasks, typed into
//   the add field with real input events: Enter to the "corvane.todo.create"
//   call settled (the page's own record of the call) and Enter to the new
//   row painted. The 1,000 figure is the floor of the 20,000 one: a create
//   should cost the row, not the table.
// With BASELINE_BIN that program runs beside this build on the same desktop,
// each with a home of its own, every step taking turns, so a busy machine
// weighs on both alike.
//   node bench/tasks_measure.mjs                 (after building build/)
//   BASELINE_BIN=/old/build/src/lib/corvane node bench/tasks_measure.mjs
//   PARTS=create ADDS=20 node bench/tasks_measure.mjs
import { readFileSync } from 'node:fs';
import { click, firstStart, sleep, startApp, startDesktop, waitFor, waitSel } from '../lib/harness.mjs';
import { median, programFlagsEnv, seedTasks } from './procs.mjs';

const LIST_TASKS = Number(process.env.TASKS ?? 10000);
const CREATE_AT = [1000, 20000];
const CALLS = Number(process.env.CALLS ?? 20);
const ADDS = Number(process.env.ADDS ?? 12);
const PARTS = new Set((process.env.PARTS ?? 'list,create').split(','));
const f = (x) => x.toFixed(1);
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const summary = (all) => {
  const xs = all.filter((x) => typeof x === 'number' && !Number.isNaN(x));
  return xs.length ? `median ${f(median(xs))} ms, max ${f(Math.max(...xs))} ms (${xs.length})` : 'not in view';
};

async function prepare(desktop, program, tasks) {
  const app = await startApp({ desktop, env: programFlagsEnv(), ...(program ? { program } : {}) });
  const main = await app.page('main');
  await seedTasks(main, tasks);
  await main.evaluate('location.reload(), true');
  await sleep(300);
  await firstStart(main);
  await waitSel(main, '.sidebar [data-view=tasks]');
  await waitFor('the tasks loaded', () => main.evaluate(`(window.__corvaneDiag?.recentRpcs() ?? []).some((r) => r.method === 'corvane.todo.list' && r.ok)`), { timeout: 60000 });
  return { app, main };
}

const LIST_CALL = `(async () => {
  const s = performance.now();
  const r = await window.__CORVANE_IPC__.invoke('corvane_call', { method: 'corvane.todo.list', params: {} });
  if (!Array.isArray(r) || r.length < ${LIST_TASKS}) throw new Error('short list: ' + (r && r.length));
  return performance.now() - s;
})()`;
const BARE = `(async () => { const s = performance.now(); await Promise.resolve(1); return performance.now() - s; })()`;

// Types the title into the add field and presses Enter; the time from the
// key to the create call settled and to the row painted.
async function addTask(main, title) {
  await main.evaluate(`(() => { window.__corvaneDiag.clearRecent(); const el = document.querySelector('.task-input'); el.focus(); return document.activeElement === el })()`);
  await main.client.Input.insertText({ text: title });
  await waitFor('the typed title', () => main.evaluate(`document.querySelector('.task-input').value === ${JSON.stringify(title)}`));
  await main.evaluate(`(() => {
    const title = ${JSON.stringify(title)};
    window.__benchAdd = { painted: null, t0: null };
    const painted = () => [...document.querySelectorAll('.task-items *')].some((el) => el.textContent === title);
    const look = () => requestAnimationFrame(() => setTimeout(() => {
      if (painted()) window.__benchAdd.painted = performance.now() - window.__benchAdd.t0; else look();
    }, 0));
    document.querySelector('.task-input').addEventListener('keydown', (e) => { if (e.key === 'Enter') { window.__benchAdd.t0 = performance.now(); look(); } }, { once: true, capture: true });
    return true;
  })()`);
  const enter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
  await main.client.Input.dispatchKeyEvent({ type: 'keyDown', text: '\r', ...enter });
  await main.client.Input.dispatchKeyEvent({ type: 'keyUp', ...enter });
  return waitFor('the task added', async () => {
    const r = await main.evaluate(`(() => {
      const call = window.__corvaneDiag.recentRpcs().find((c) => c.method === 'corvane.todo.create');
      const { painted, t0 } = window.__benchAdd;
      // A long day's list draws only the rows in view: the new last row may stay out of it.
      const given = painted !== null || performance.now() - t0 > 3000;
      return call && given ? { call: call.durationMs, ok: call.ok, painted } : null;
    })()`);
    if (r && !r.ok) throw new Error('the create failed');
    return r;
  }, { timeout: 30000, interval: 20 });
}

const desktop = await startDesktop();
const programs = [{ name: 'this build', program: undefined }];
if (process.env.BASELINE_BIN) programs.push({ name: 'baseline', program: process.env.BASELINE_BIN });
const figures = new Map(programs.map((p) => [p.name, {}]));
const record = (p, key, v) => ((figures.get(p.name)[key] ??= []).push(v));

try {
  console.log(`load average at the start: ${loadavg()}`);
  if (PARTS.has('list')) {
    const runs = [];
    for (const p of programs) runs.push({ p, ...(await prepare(desktop, p.program, LIST_TASKS)) });
    for (let i = 0; i <= CALLS; i++) {
      for (const r of runs) {
        const ms = await r.main.evaluate(LIST_CALL);
        if (i > 0) record(r.p, 'list', ms);
        record(r.p, 'bare', await r.main.evaluate(BARE));
      }
    }
    for (const r of runs) await r.app.quit();
  }
  if (PARTS.has('create')) {
    for (const n of CREATE_AT) {
      const runs = [];
      for (const p of programs) runs.push({ p, ...(await prepare(desktop, p.program, n)) });
      for (const r of runs) {
        await click(r.main, '.sidebar [data-view=tasks]');
        await waitSel(r.main, '.task-list .task-add-bar .task-input', 30000);
      }
      await sleep(1000);
      for (let i = 0; i < ADDS; i++) {
        for (const r of runs) {
          const a = await addTask(r.main, `Bench add ${i}`);
          record(r.p, `call ${n}`, a.call);
          record(r.p, `painted ${n}`, a.painted);
          await sleep(150);
        }
      }
      for (const r of runs) await r.app.quit();
    }
  }
  console.log(`load average at the end: ${loadavg()}`);
  for (const p of programs) {
    const fig = figures.get(p.name);
    console.log(`${p.name}:`);
    if (fig.list) {
      console.log(`  corvane.todo.list from the page, ${LIST_TASKS} tasks: ${summary(fig.list)}`);
      console.log(`  in-page resolved promise (floor): ${summary(fig.bare)}`);
    }
    for (const n of CREATE_AT) {
      if (!fig[`call ${n}`]) continue;
      console.log(`  a task added at ${n} tasks: Enter to the create settled ${summary(fig[`call ${n}`])}; to the row painted ${summary(fig[`painted ${n}`])}`);
    }
  }
} finally {
  await desktop.close();
}
