// The benches' page-side timing of one action, as a script for Runtime.evaluate.

// An action to the end of the last frame that changed the page (a few
// frames that change nothing more end the measurement); with `first`, also
// to the end of the first frame that showed what `ready` looks for.
export const settle = (action, ready, { first = false } = {}) => `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  let changed = false;
  const mo = new MutationObserver(() => { changed = true; });
  mo.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const t0 = performance.now();
  ${action};
  let settled = null;
  let shown = null;
  for (let i = 0; i < 600; i++) {
    changed = false;
    await frame();
    if (shown === null && (${ready})) shown = performance.now() - t0;
    if (changed || !(${ready})) { settled = null; continue; }
    if (settled === null) settled = performance.now() - t0;
    if (i > 3) break;
  }
  mo.disconnect();
  if (settled === null) throw new Error('the page did not settle');
  return ${first} ? { shown, settled } : settled;
})()`;
