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

const ms = (x) => x.toFixed(1);

/** The main thread's tasks of the window's renderer over `minMs`, in order, each with the events inside it that took the most. */
export function longTasks(events, minMs = 16) {
  const main = rendererMain(events);
  const tasks = main.filter((e) => e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask');
  const t0 = tasks[0]?.ts ?? 0;
  const out = [];
  for (const task of tasks) {
    if (task.dur / 1000 < minMs) continue;
    const inside = main.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur && e.dur / 1000 >= 4);
    const label = (e) => `${e.name}${e.args?.data?.type ? `(${e.args.data.type})` : ''}${e.args?.data?.functionName ? `(${e.args.data.functionName})` : ''}`;
    const kids = inside.sort((a, b) => b.dur - a.dur).slice(0, 8).map((e) => `${label(e)} ${ms(e.dur / 1000)}`).join(', ');
    out.push(`  at ${ms((task.ts - t0) / 1000)} ms: ${ms(task.dur / 1000)} ms: ${kids}`);
  }
  return out.join('\n');
}

/** The top functions by time of their own in a CPU profile, then by time with what they call. */
export function topSelf(profile, n = 40) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const node = nodes.get(profile.samples[i]);
    const { functionName, url, lineNumber, columnNumber } = node.callFrame;
    // The column too: the page's bundle is one line of minified functions.
    const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}:${columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  }
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const total = new Map();
  for (let i = 0; i < profile.samples.length; i++) {
    const seen = new Set();
    for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
      const { functionName, url, lineNumber, columnNumber } = nodes.get(id).callFrame;
      if (!functionName || !url) continue;
      const key = `${functionName} ${url.split('/').pop()}:${lineNumber + 1}:${columnNumber + 1}`;
      if (seen.has(key)) continue;
      seen.add(key);
      total.set(key, (total.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
    }
  }
  const top = (m) => [...m].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, t]) => `  ${ms(t)} ms  ${k}`).join('\n');
  return `${top(self)}\n with what they call:\n${top(total)}`;
}
