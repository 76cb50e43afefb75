// The page's main thread in a timeline trace taken over DevTools, and where
// its time goes: each event whose name `shares` lists falls in that share;
// any other event's time counts with the nearest named event around it, else
// as "other".

/** The complete events of the window's renderer's main thread, in the trace's order. */
export function rendererMain(events) {
  const names = new Map(events.filter((e) => e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args.name]));
  const spans = new Map();
  for (const e of events) {
    const thread = `${e.pid}:${e.tid}`;
    if (e.ph !== 'X' || e.dur === undefined || names.get(thread) !== 'CrRendererMain') continue;
    if (!spans.has(thread)) spans.set(thread, []);
    spans.get(thread).push(e);
  }
  // The window's renderer is the busiest one.
  return [...spans.values()].sort((a, b) => b.length - a.length)[0] ?? [];
}

/** `shares`: [share, event names][]. Milliseconds in each share, "other" last. */
export function splitTrace(events, shares) {
  const shareOf = new Map(shares.flatMap(([share, names]) => names.map((n) => [n, share])));
  const main = rendererMain(events);
  main.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const out = Object.fromEntries([...shares.map(([s]) => s), 'other'].map((s) => [s, 0]));
  const stack = [];
  for (const e of main) {
    while (stack.length && stack.at(-1).end <= e.ts) stack.pop();
    const outer = stack.at(-1);
    const share = shareOf.get(e.name) ?? outer?.share ?? 'other';
    if (outer) out[outer.share] -= e.dur;
    out[share] += e.dur;
    stack.push({ end: e.ts + e.dur, share });
  }
  return Object.fromEntries(Object.entries(out).map(([s, us]) => [s, us / 1000]));
}

/** The main thread's event names with the most time of their own (an event's time less its children's), in milliseconds, the largest first. */
export function selfTimeByName(events, top = 12) {
  const main = rendererMain(events);
  main.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  for (const e of main) {
    while (stack.length && stack.at(-1).end <= e.ts) stack.pop();
    const outer = stack.at(-1);
    if (outer) self.set(outer.name, self.get(outer.name) - e.dur);
    self.set(e.name, (self.get(e.name) ?? 0) + e.dur);
    stack.push({ end: e.ts + e.dur, name: e.name });
  }
  return [...self.entries()].map(([n, us]) => [n, us / 1000]).sort((a, b) => b[1] - a[1]).slice(0, top);
}
