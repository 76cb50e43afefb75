// Started under umask 000 in a home whose XDG folders do not exist yet, the
// program still creates nothing that another account could write: its own
// folders are 0700, the launch-at-login entry 0644, and no folder or file it
// or its web engine made is writable by group or others.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, lstatSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  desktopForFile, IDENTIFIER, makeHome, programPath, startApp, temporaryFolder, waitFor, weekdayCopyName,
} from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

// Every folder and file below `root`, with its permission bits.
function modesBelow(root) {
  const out = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = path.join(dir, name);
      const st = lstatSync(p);
      if (st.isSymbolicLink()) continue;
      out.set(path.relative(root, p), { mode: st.mode & 0o7777, folder: st.isDirectory() });
      if (st.isDirectory()) walk(p);
    }
  };
  walk(root);
  return out;
}

const octal = (mode) => `0${mode.toString(8)}`;

test('under umask 000 every folder and file the program creates keeps other accounts out', async () => {
  // The base folders are left to the program, as on a new account.
  const home = makeHome('umask');
  for (const d of [home.data, home.state, home.config]) rmSync(d, { recursive: true });
  Object.assign(home, {
    data: path.join(home.root, '.local', 'share'),
    state: path.join(home.root, '.local', 'state'),
    config: path.join(home.root, '.config'),
  });
  home.appData = path.join(home.data, IDENTIFIER);
  home.dbDir = path.join(home.appData, 'QIV', 'CORVANE');
  home.logDir = path.join(home.state, IDENTIFIER, 'logs');
  const launcher = path.join(temporaryFolder('corvane-e2e-umask-'), 'corvane-umask-000');
  writeFileSync(launcher, `#!/bin/sh\numask 000\nexec "${programPath}" "$@"\n`);
  chmodSync(launcher, 0o755);
  const before = new Set(modesBelow(home.root).keys());

  const app = await startApp({ desktop, home, program: launcher });
  try {
    const main = await app.page('main');
    await main.invoke('plugin:autostart|enable');
    assert.equal(await main.invoke('plugin:autostart|is_enabled'), true);
    // The entry is written anew over an older one.
    await main.invoke('plugin:autostart|enable');
    const saved = await main.invoke('corvane_save_report', { id: 'umask000', text: 'a report' });
    assert.ok(saved.endsWith('corvane-report-umask000.txt'), saved);
    await main.invoke('corvane_call', {
      method: 'corvane.notes.create',
      params: { id: 'n1', title: 'a note', content: '<p>text</p>', createdAt: '2025-01-01T00:00:00.000Z', updatedAt: '2025-01-01T00:00:00.000Z' },
    });
  } finally {
    const exit = await app.quit();
    assert.equal(exit.code, 0, app.output);
  }
  await waitFor('the shutdown copy', async () => modesBelow(home.dbDir).has(path.join('backups', weekdayCopyName())));

  const modes = modesBelow(home.root);
  const made = [...modes].filter(([p]) => !before.has(p));
  const own = [
    '.local',
    '.local/share',
    '.local/state',
    '.config',
    '.config/autostart',
    `.local/share/${IDENTIFIER}`,
    `.local/share/${IDENTIFIER}/QIV`,
    `.local/share/${IDENTIFIER}/QIV/CORVANE`,
    `.local/share/${IDENTIFIER}/QIV/CORVANE/backups`,
    `.local/state/${IDENTIFIER}`,
    `.local/state/${IDENTIFIER}/logs`,
    `.local/state/${IDENTIFIER}/logs/reports`,
  ];
  for (const folder of own) {
    assert.ok(modes.has(folder), `${folder} was created`);
    assert.equal(octal(modes.get(folder).mode), '0700', `${folder} is the user's alone`);
  }
  const entry = `.config/autostart/${IDENTIFIER}.desktop`;
  assert.ok(modes.has(entry), 'the launch-at-login entry was written');
  assert.equal(modes.get(entry).mode & ~0o644, 0, `${entry} is ${octal(modes.get(entry).mode)}`);
  for (const file of [
    `.local/share/${IDENTIFIER}/QIV/CORVANE/corvane.db`,
    `.local/share/${IDENTIFIER}/QIV/CORVANE/backups/${weekdayCopyName()}`,
    `.local/state/${IDENTIFIER}/logs/CORVANE.log`,
    `.local/state/${IDENTIFIER}/logs/reports/corvane-report-umask000.txt`,
  ])
    assert.ok(modes.has(file), `${file} was created`);
  const writable = made.filter(([, m]) => (m.mode & 0o022) !== 0).map(([p, m]) => `${p} ${octal(m.mode)}`);
  assert.deepEqual(writable, [], 'nothing the program made is writable by group or others');
  assert.ok(made.length > own.length + 4, `the walk saw what was made: ${made.length} entries`);
});
