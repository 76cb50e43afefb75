// Stored note and diary contents of the shapes that once broke a view, held
// a window or ended a page's renderer, each beside an ordinary text of the
// same size, and the page-side measure of opening one: from the click to the
// first frame that shows its first text, with the longest task meanwhile.

// Each shape: its name, its HTML and the text the opened editor shows first
// of it (a long text's last groups are drawn a moment after it opens).
export function storedShapes() {
  const shape = (name, html, marker) => ({ name, html, marker });
  return [
    shape('quotes nested 2,000 deep', `${'<blockquote>'.repeat(2000)}<p>deep quote</p>${'</blockquote>'.repeat(2000)}`, 'deep quote'),
    shape('lists nested 3,000 deep', `${'<ul><li>'.repeat(3000)}<p>deep list</p>${'</li></ul>'.repeat(3000)}`, 'deep list'),
    shape('20,000 breaks in a paragraph', `<p>many breaks${'<br>'.repeat(20000)}end of breaks</p>`, 'many breaks'),
    shape('100,000 rules', `<p>before the rules</p>${'<hr>'.repeat(100000)}<p>after the rules</p>`, 'before the rules'),
    shape('2,000 quotes, tables and cells left open', `${'<blockquote><table><tr><td>'.repeat(2000)}open table`, 'open table'),
    shape('3,000 lists left open', `${'<ul><li>'.repeat(3000)}open list`, 'open list'),
    shape('breaks up to 1 MiB', `<p>long breaks${'<br>'.repeat(262000)}end of long breaks</p>`, 'long breaks'),
    // Up to the rich-text size limit (kMaxRichTextBytes, 4 MiB): a million rules make 25,000 groups of blocks.
    shape('rules up to 4 MiB', `<p>before many rules</p>${'<hr>'.repeat(1048000)}<p>after many rules</p>`, 'before many rules'),
    shape('breaks up to 4 MiB', `<p>breaks to the limit${'<br>'.repeat(1048000)}end of breaks to the limit</p>`, 'breaks to the limit'),
    shape('lists left open up to 4 MiB', `${'<ul><li>'.repeat(524000)}lists to the limit`, 'lists to the limit'),
    shape('quotes, tables and cells left open up to 4 MiB', `${'<blockquote><table><tr><td>'.repeat(155000)}tables to the limit`, 'tables to the limit'),
    shape('empty paragraphs up to 4 MiB', `<p>before the empty paragraphs</p>${'<p></p>'.repeat(599000)}`, 'before the empty paragraphs'),
    // A quote or a list holding a long text: groups of blocks are made at the top only.
    shape('a quote holding 1 MiB of breaks', `<blockquote><p>quoted breaks${'<br>'.repeat(262000)}end of quoted breaks</p></blockquote>`, 'quoted breaks'),
    shape('a quote holding breaks up to 4 MiB', `<blockquote><p>quoted to the limit${'<br>'.repeat(1048000)}end</p></blockquote>`, 'quoted to the limit'),
    shape('a quote holding an ordinary 1 MiB text', `<blockquote>${ordinaryHtml(1 << 20, 'quoted text')}</blockquote>`, 'quoted text'),
    shape('a list of 20,000 items', `<ul><li><p>first item</p></li>${'<li><p>an item</p></li>'.repeat(20000)}</ul>`, 'first item'),
  ];
}

// An ordinary note of about `bytes`: paragraphs with some formatting, its marker first.
export function ordinaryHtml(bytes, marker) {
  let out = `<p>${marker}</p>`;
  for (let i = 0; out.length < bytes; i++)
    out += `<p>Line ${i}: some <strong>bold</strong> words, a <mark>mark</mark> and plain text to fill it.</p>`;
  return out;
}

// A script for Runtime.evaluate: runs `action`, waits for the first frame in
// which `selector`'s text holds `marker` (or `timeoutMs`), and gives the time
// to that frame, the longest task from the action to two frames after it,
// and whether "Something went wrong" shows.
export const openMeasured = (action, selector, marker, timeoutMs = 60000) => `(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  let longest = 0;
  const lt = new PerformanceObserver((list) => { for (const e of list.getEntries()) longest = Math.max(longest, e.duration); });
  lt.observe({ entryTypes: ['longtask'] });
  const t0 = performance.now();
  ${action};
  let shown = null;
  while (performance.now() - t0 < ${timeoutMs}) {
    await frame();
    const el = document.querySelector(${JSON.stringify(selector)});
    if (el && el.textContent.includes(${JSON.stringify(marker)})) { shown = performance.now() - t0; break; }
    if (document.body.textContent.includes('Something went wrong')) break;
  }
  await frame();
  await frame();
  lt.disconnect();
  return { shown, longest, crashed: document.body.textContent.includes('Something went wrong') };
})()`;

// The page answers a script within `ms`: its renderer lives and its loop is free.
export async function pageAnswers(page, ms = 10000) {
  let timer;
  try {
    return await Promise.race([
      page.evaluate('new Promise((r) => requestAnimationFrame(() => r(1 + 1)))').then((v) => v === 2),
      new Promise((r) => {
        timer = setTimeout(() => r(false), ms);
      }),
    ]);
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}
