// A restore's page settings in the running window: a Korean, light backup
// restored into an English, dark page is what the page holds at once, so a
// window resize before the user confirms the reload keeps it, and the page
// comes back Korean and light.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { chooseImportFile, click, desktopForFile, firstStart, makeHome, passWelcome, startApp, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
let app;
// Registered first, so the program quits before its desktop closes.
after(async () => {
  if (app?.running) await app.quit();
});
desktopForFile((made) => (desktop = made));

const storedState = (main) => main.evaluate(`JSON.parse(localStorage.getItem('corvane-settings') || '{"state":{}}').state`);
const look = (main) => main.evaluate('[document.documentElement.lang, document.documentElement.dataset.theme]');

test('restored settings outlast a window resize before the reload', async () => {
  const home = makeHome('restore-settings');
  app = await startApp({ desktop, home });
  const main = await app.page('main');
  await firstStart(main);
  await waitSel(main, '.dashboard .sidebar [data-view=settings]');
  assert.deepEqual(await look(main), ['en', 'dark']);

  const file = path.join(home.root, 'korean_light.json');
  const database = await main.invoke('corvane_export_backup');
  const settings = JSON.stringify({ state: { language: 'ko', theme: { mode: 'light' }, isFirstTimeSetupComplete: true }, version: 0 });
  writeFileSync(file, JSON.stringify({ format: 'corvane-backup', formatVersion: 1, version: '0.9.0', exportDate: new Date().toISOString(), database, settings }));

  await click(main, '.sidebar [data-view=settings]');
  await chooseImportFile(main, file);
  await waitSel(main, '.backup-dialog[data-kind=restored]');

  // The user resizes the window before confirming: its size is saved.
  await main.invoke('plugin:window|set_size', { label: 'main', width: 900, height: 650 });
  await waitFor('the new size saved', async () => (await storedState(main)).window?.width === 900);
  const state = await storedState(main);
  assert.deepEqual([state.language, state.theme.mode], ['ko', 'light']);

  await main.evaluate('(window.__beforeReload = true)');
  await click(main, '.backup-dialog button[type=submit]');
  await waitFor('the reloaded page', () => main.evaluate('window.__beforeReload !== true && document.readyState === "complete"'));
  await passWelcome(main);
  await waitSel(main, '.dashboard .sidebar [data-view=settings]');
  assert.deepEqual(await look(main), ['ko', 'light']);
});
