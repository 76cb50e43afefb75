// Typing with an input method in the tasks view: a syllable still being
// composed when the add button is clicked becomes part of the task, and the
// field is left empty.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { programOnDesktop, sleep, waitFor } from '../lib/harness.mjs';

let app;
programOnDesktop((run) => ({ app } = run));

test('the add button ends the composition first', async () => {
  const main = await app.page('main');
  const ev = (e) => main.evaluate(e);
  const click = (sel) => ev(`document.querySelector(${JSON.stringify(sel)}).click()`);
  const waitSel = (sel) => waitFor(sel, () => ev(`!!document.querySelector(${JSON.stringify(sel)})`));
  await waitSel('.welcome');
  await sleep(400);
  await click('.welcome');
  await waitSel('.setup-next-btn');
  await click('.setup-next-btn');
  await waitSel('.setup-finish-btn');
  await click('.setup-finish-btn');
  await waitSel('.sidebar [data-view=tasks]');
  await click('.sidebar [data-view=tasks]');
  await waitSel('.task-input');
  await ev(`document.querySelector('.task-input').focus()`);
  await main.client.Input.insertText({ text: '우' });
  await main.client.Input.imeSetComposition({ text: '유', selectionStart: 1, selectionEnd: 1 });
  assert.equal(await ev(`document.querySelector('.task-input').value`), '우유');
  const at = await ev(`(() => { const b = document.querySelector('.task-add-bar .btn-primary').getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 } })()`);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await main.client.Input.dispatchMouseEvent({ type, x: at.x, y: at.y, button: 'left', clickCount: 1 });
  }
  await waitFor('the task stored', async () =>
    (await main.invoke('corvane_call', { method: 'corvane.todo.list', params: {} })).some((t) => t.title === '우유'),
  );
  await sleep(500);
  assert.equal(await ev(`document.querySelector('.task-input').value`), '');
  const titles = (await main.invoke('corvane_call', { method: 'corvane.todo.list', params: {} })).map((t) => t.title);
  assert.deepEqual(titles.filter((t) => t.includes('유')), ['우유']);
});
