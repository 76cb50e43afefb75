// Programs measured beside each other in one run: this build and, with
// BASELINE_BIN, that program. Every step takes turns between them, the order
// turning each round, so a busy machine weighs on all alike.
import { firstStart, makeHome, programPath, startApp, waitSel } from '../lib/harness.mjs';

const THIS_BUILD = { name: 'this build', program: programPath };

/** This build and the baseline program, if there is one, in the order they are prepared. */
export function comparedPrograms({ baselineFirst = false } = {}) {
  if (!process.env.BASELINE_BIN) return [THIS_BUILD];
  const baseline = { name: 'baseline', program: process.env.BASELINE_BIN };
  return baselineFirst ? [baseline, THIS_BUILD] : [THIS_BUILD, baseline];
}

/** `step(run, round)` for every run in each of `rounds` rounds, every other round in reverse. */
export async function takeTurns(runs, rounds, step) {
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 === 0 ? runs : [...runs].reverse();
    for (const run of order) await step(run, round);
  }
}

/** Adds one figure, or several, to the run's list under `key`. */
export const record = (run, key, values) => (run.figures[key] ??= []).push(...[values].flat());

/** Starts program `p` on `desktop` in a home of its own and takes it through the first start to the dashboard. */
export async function startOnDashboard(desktop, p) {
  const home = makeHome(p.name.replace(/\W/g, ''));
  const app = await startApp({ desktop, program: p.program, home });
  const main = await app.page('main');
  await firstStart(main);
  await waitSel(main, '.sidebar [data-view=notes]');
  return { home, app, main };
}
