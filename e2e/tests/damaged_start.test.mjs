// A start that finds the database damaged with no copy to take its place
// begins an empty one and says so in the main window, once: that the data
// could not be read, that a fresh database was started and where the damaged
// file was kept. A reload of the page and the next start say nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { click, desktopForFile, exists, makeHome, sleep, startApp, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

const GARBAGE = 'this was a database once, and is no longer one';

test('a fresh database in place of a damaged one is told once, with where the damaged file is', async () => {
  const home = makeHome('damaged-start');
  mkdirSync(home.dbDir, { recursive: true });
  writeFileSync(path.join(home.dbDir, 'corvane.db'), GARBAGE.repeat(200));

  let app = await startApp({ desktop, home });
  try {
    const main = await app.page('main');
    await waitSel(main, '.damaged-start-notice');
    const kept = readdirSync(home.dbDir).filter((n) => n.startsWith('corvane.db.corrupt-'));
    assert.equal(kept.length, 1, `kept files: ${kept}`);
    const keptPath = path.join(home.dbDir, kept[0]);
    assert.equal(readFileSync(keptPath, 'utf8'), GARBAGE.repeat(200));
    const text = await main.evaluate("document.querySelector('.damaged-start-notice').textContent");
    assert.match(text, /Your data could not be read/);
    assert.match(text, /a fresh, empty database was started/);
    assert.equal(await main.evaluate("document.querySelector('.damaged-start-notice code').textContent"), keptPath);
    await click(main, '.damaged-start-notice .close-ask-actions button');
    await waitFor('the notice to close', async () => !(await exists(main, '.damaged-start-notice')));

    // Told once: the page reloaded in the same run does not say it again.
    await main.evaluate('(location.reload(), true)');
    await waitFor('the reloaded page', () =>
      main.evaluate("document.readyState === 'complete' && !!document.querySelector('.welcome, .dashboard')"));
    assert.equal(await main.invoke('corvane_start_notice'), null);
    await sleep(1000);
    assert.equal(await exists(main, '.damaged-start-notice'), false);
    await app.quit();

    // The fresh database is healthy: the next start is an ordinary one.
    app = await startApp({ desktop, home });
    const next = await app.page('main');
    await waitSel(next, '.welcome');
    assert.equal(await next.invoke('corvane_start_notice'), null);
    assert.equal(await exists(next, '.damaged-start-notice'), false);
  } finally {
    await app.quit().catch(() => app.kill());
  }
});
