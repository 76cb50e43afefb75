// Logging out of a real desktop session ends CORVANE as its own Quit does.
// The program runs in an XFCE session (xfce4-session, with openbox as its
// window manager) that started it from an autostart entry; a note is typed
// and the session is ended at once with `xfce4-session-logout --logout
// --fast`. The program then ends with code 0 after the orderly stop: the
// weekday's copy is refreshed, the write-ahead log is empty, the note is
// stored, and the close question never came up.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  appEnv, attachApp, click, firstStart, freePort, IDENTIFIER, makeHome, passWelcome, programPath, q, reserveDisplay,
  sleep, startApp, startDesktop, waitFor, waitSel, weekdayCopyName,
} from '../lib/harness.mjs';

const home = makeHome('logout');
let session;
after(async () => {
  if (session && session.exitCode === null) session.kill('SIGKILL');
});

// The session's own settings: openbox as its only client, and no saved
// session, so the next login starts from the autostart entries alone.
function writeSessionSettings() {
  const dir = path.join(home.config, 'xfce4', 'xfconf', 'xfce-perchannel-xml');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'xfce4-session.xml'), `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-session" version="1.0">
  <property name="general" type="empty">
    <property name="FailsafeSessionName" type="string" value="Failsafe"/>
    <property name="SaveOnExit" type="bool" value="false"/>
  </property>
  <property name="sessions" type="empty">
    <property name="Failsafe" type="empty">
      <property name="IsFailsafe" type="bool" value="true"/>
      <property name="Count" type="int" value="1"/>
      <property name="Client0_Command" type="array"><value type="string" value="openbox"/></property>
      <property name="Client0_Priority" type="int" value="15"/>
      <property name="Client0_PerScreen" type="bool" value="false"/>
    </property>
  </property>
</channel>
`);
}

// The autostart entry starts the program through a script that keeps its exit code.
function writeAutostartEntry() {
  const script = path.join(home.root, 'start-corvane.sh');
  writeFileSync(script, `#!/bin/sh\n"${programPath}"\necho $? > "${home.root}/exit-code"\n`);
  chmodSync(script, 0o755);
  const dir = path.join(home.config, 'autostart');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `${IDENTIFIER}.desktop`),
    `[Desktop Entry]\nType=Application\nName=CORVANE\nExec=${script}\nTerminal=false\n`);
}

// xvfb-run, a private D-Bus and xfce4-session; answers the session's process
// and the display and bus a client of the session uses.
async function startSession(port) {
  const info = path.join(home.root, 'session-info');
  const starter = path.join(home.root, 'start-session.sh');
  writeFileSync(starter, `#!/bin/sh
printf '%s\\n%s\\n' "$DISPLAY" "$XAUTHORITY" > "$1.part"
exec dbus-run-session -- sh -c 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS" >> "$0.part" && mv "$0.part" "$0" && exec xfce4-session' "$1"
`);
  chmodSync(starter, 0o755);
  const env = appEnv({ env: {} }, home, port, {});
  // The number is held until the file's process ends; the session may outlive a test.
  const server = reserveDisplay();
  const child = spawn('xvfb-run', ['-n', String(server.number), '-s', '-screen 0 1400x900x24 -nolisten tcp', starter, info],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const [display, xauthority, dbus] = await waitFor('the session', () => {
    if (child.exitCode !== null) throw new Error(`the session ended early:\n${output}`);
    return existsSync(info) ? readFileSync(info, 'utf8').split('\n') : null;
  });
  return { child, env: { ...env, DISPLAY: display, XAUTHORITY: xauthority, DBUS_SESSION_BUS_ADDRESS: dbus }, output: () => output };
}

// The session manager takes a logout only once it has started every client.
function logout(env) {
  return waitFor('the session to take the logout', () => new Promise((resolve) => {
    execFile('xfce4-session-logout', ['--logout', '--fast'], { env, timeout: 5000 }, (error) => resolve(!error));
  }), { timeout: 60000, interval: 500 });
}

async function openNewNote(main) {
  await waitSel(main, '.dashboard .sidebar [data-view=notes]');
  await click(main, '.sidebar [data-view=notes]');
  await waitSel(main, '.notes-view .notes-list-pane');
  const before = await main.evaluate(`Array.from(document.querySelectorAll('.notes-list .note-item')).map((el) => el.dataset.noteId)`);
  await click(main, '.notes-add');
  const id = await waitFor('the new note', () =>
    main.evaluate(`Array.from(document.querySelectorAll('.notes-list .note-item.active')).map((el) => el.dataset.noteId)
      .find((i) => !${JSON.stringify(before)}.includes(i)) ?? null`),
  );
  await waitSel(main, '.rte-content');
  await main.evaluate(`(() => {
    const el = document.querySelector(${q('.rte-content')});
    el.focus();
    const r = document.createRange(); r.selectNodeContents(el); r.collapse(false);
    const s = getSelection(); s.removeAllRanges(); s.addRange(r);
    return true;
  })()`);
  return id;
}

describe('the end of the desktop session', () => {
  before(() => {
    writeSessionSettings();
    writeAutostartEntry();
  });

  test('a logout ends the program like Quit: exit code 0, the copy refreshed, the log empty, the note kept', async () => {
    const port = await freePort();
    const s = await startSession(port);
    session = s.child;
    const app = attachApp({ child: s.child, port, home, desktop: { env: s.env } });
    const main = await app.page('main', { timeout: 60000 });
    await firstStart(main);
    // The page would say so if the main window were asked to close.
    await main.evaluate(`(window.__closeAsked = 0, window.__CORVANE_IPC__.addListener('close-requested', () => { window.__closeAsked++ }), true)`);
    const copy = path.join(home.dbDir, 'backups', weekdayCopyName());
    await waitFor('the start-up copy', () => existsSync(copy));
    const copiedAtStart = statSync(copy).mtimeMs;

    const noteId = await openNewNote(main);
    await main.client.Input.insertText({ text: 'typed-before-logout' });
    await sleep(50);
    await logout(s.env);
    const closeAsked = await main.evaluate('window.__closeAsked').catch(() => 0);
    const [code] = await new Promise((resolve) => {
      if (s.child.exitCode !== null) return resolve([s.child.exitCode]);
      const t = setTimeout(() => s.child.kill('SIGKILL'), 60000);
      s.child.on('exit', (...r) => (clearTimeout(t), resolve(r)));
    });
    assert.equal(code, 0, s.output());
    assert.equal(closeAsked, 0, 'the close question came up');
    // The session's own process may end before the program's orderly stop
    // does: the script the session started writes the code once it has.
    const exitCode = path.join(home.root, 'exit-code');
    await waitFor('the program to end', () => existsSync(exitCode), { timeout: 60000 });
    assert.equal(readFileSync(exitCode, 'utf8').trim(), '0', 'the program ended with code 0');
    const wal = path.join(home.dbDir, 'corvane.db-wal');
    assert.ok(!existsSync(wal) || statSync(wal).size === 0, `the write-ahead log is empty (${existsSync(wal) ? statSync(wal).size : 0} bytes)`);
    assert.ok(statSync(copy).mtimeMs > copiedAtStart, 'the weekday copy was refreshed at the end');
    const log = readFileSync(path.join(home.logDir, readdirLatest(home.logDir)), 'utf8');
    assert.doesNotMatch(log, /task cancelled/, 'the modules were stopped in order');

    const desktop = await startDesktop();
    try {
      const again = await startApp({ desktop, home });
      const page = await again.page('main');
      await passWelcome(page);
      const stored = (await page.invoke('corvane_call', { method: 'corvane.notes.list', params: {} })).find((n) => n.id === noteId);
      assert.match(stored?.content ?? '', /typed-before-logout/);
      assert.equal((await again.quit()).code, 0);
    } finally {
      await desktop.close();
    }
  });
});

function readdirLatest(dir) {
  const files = readdirSync(dir).filter((f) => f.endsWith('.log'));
  return files.sort((a, b) => statSync(path.join(dir, b)).mtimeMs - statSync(path.join(dir, a)).mtimeMs)[0];
}
