// End-to-end harness: runs the real CORVANE program in a private desktop
// session (Xvfb with a window manager, a tray host and its own D-Bus) with
// private XDG folders, and drives each window's page over the DevTools
// protocol.
//
//   const desktop = await startDesktop();
//   const app = await startApp({ desktop });
//   const main = await app.page('main');
//   await main.invoke('corvane_list_modules');
//   await main.screenshot('main-first-start');
//   await app.quit();
//   await desktop.close();
import { execFileSync, spawn } from 'node:child_process';
import { after, before } from 'node:test';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, writeFileSync, chmodSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import CDP from 'chrome-remote-interface';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const artifactsDir = path.resolve(here, '..', 'artifacts');
export const programPath = process.env.CORVANE_BIN ?? path.join(repoRoot, 'build', 'src', 'lib', 'corvane');
export const IDENTIFIER = process.env.CORVANE_IDENTIFIER ?? 'com.corvane.app';

export const WINDOW_LABELS = ['main', 'widget-todayTasks', 'widget-calendar', 'widget-pomodoro'];

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function waitFor(what, fn, { timeout = 30000, interval = 200 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
}

// The loopback report endpoint's port (CORVANE_E2E_REPORT_ENDPOINT in
// context/CMakeLists.txt) is fixed in that build's page, and the report test
// listens on it while other test files start programs beside it: no program
// gets it for its DevTools.
const reportEndpointPort = 47613;

export async function freePort() {
  for (;;) {
    const srv = createServer();
    srv.listen(0, '127.0.0.1');
    await once(srv, 'listening');
    const { port } = srv.address();
    srv.close();
    await once(srv, 'close');
    if (port !== reportEndpointPort) return port;
  }
}

// Every temporary folder a test file made goes when its process ends, so runs
// do not pile homes up in the temporary folder; CORVANE_E2E_KEEP=1 keeps them
// for a look after a failure.
const madeFolders = [];
const reservedDisplays = new Set();
process.on('exit', () => {
  for (const lock of reservedDisplays) rmSync(lock, { force: true });
  if (process.env.CORVANE_E2E_KEEP === '1') return;
  for (const dir of madeFolders) rmSync(dir, { recursive: true, force: true, maxRetries: 2 });
});

// A display number of this process's own for an X server, for `xvfb-run -n`.
// Test files run side by side, and `xvfb-run -a` has two servers starting at
// once pick the same free number; here a number is taken by creating its
// reservation file exclusively, so only one process can hold it. The numbers
// start far above the ones `-a` tries first. A reservation left by a killed
// run is skipped rather than reclaimed: two processes reclaiming it at once
// could both end up holding it.
export function reserveDisplay() {
  for (let n = 240; n < 1000; n++) {
    if (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const lock = `/tmp/corvane-e2e-display-${n}`;
    try {
      writeFileSync(lock, `${process.pid}\n`, { flag: 'wx' });
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
      continue;
    }
    reservedDisplays.add(lock);
    return {
      number: n,
      release() {
        rmSync(lock, { force: true });
        reservedDisplays.delete(lock);
      },
    };
  }
  throw new Error('no free display number');
}

export function temporaryFolder(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  madeFolders.push(dir);
  return dir;
}

// A home of private XDG folders; reuse one across starts to test what persists.
export function makeHome(name = 'home') {
  const root = temporaryFolder(`corvane-e2e-${name}-`);
  const dirs = {
    root,
    data: path.join(root, 'data'),
    state: path.join(root, 'state'),
    config: path.join(root, 'config'),
    runtime: path.join(root, 'runtime'),
  };
  for (const d of [dirs.data, dirs.state, dirs.config, dirs.runtime]) mkdirSync(d, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  dirs.appData = path.join(dirs.data, IDENTIFIER);
  dirs.dbDir = path.join(dirs.appData, 'QIV', 'CORVANE');
  dirs.logDir = path.join(dirs.state, IDENTIFIER, 'logs');
  return dirs;
}

// The distribution's interpreter carries python3-dbus; a user-installed one may not.
function systemPython() {
  return existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
}

// Starts the private desktop: xvfb-run, dbus-run-session, openbox, trayer and
// the recording notification service (lib/session_host.py).
export async function startDesktop({ tray = true, trayTint } = {}) {
  const scratch = temporaryFolder('corvane-e2e-desktop-');
  const notifications = path.join(scratch, 'notifications.jsonl');
  writeFileSync(notifications, '');
  const display = reserveDisplay();
  const child = spawn(
    'xvfb-run',
    ['-n', String(display.number), '-s', '-screen 0 1400x900x24 -nolisten tcp', 'dbus-run-session', '--', systemPython(), path.join(here, 'session_host.py')],
    {
      env: {
        ...process.env,
        CORVANE_E2E_NOTIFICATIONS: notifications,
        CORVANE_E2E_TRAY: tray ? '1' : '0',
        ...(trayTint ? { CORVANE_E2E_TRAY_TINT: trayTint } : {}),
      },
      stdio: ['pipe', 'pipe', 'inherit'],
    },
  );
  let buffer = '';
  const info = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('desktop session did not start')), 30000);
    child.stdout.on('data', (d) => {
      buffer += d.toString();
      const nl = buffer.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(JSON.parse(buffer.slice(0, nl)));
      }
    });
    child.on('exit', (code) => reject(new Error(`desktop session ended early (${code})`)));
  });
  return {
    env: { DISPLAY: info.display, XAUTHORITY: info.xauthority ?? '', DBUS_SESSION_BUS_ADDRESS: info.dbus },
    notifications() {
      return readFileSync(notifications, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    async close() {
      child.stdin.end();
      const t = setTimeout(() => child.kill('SIGKILL'), 10000);
      if (child.exitCode === null) await once(child, 'exit');
      clearTimeout(t);
      display.release();
    },
  };
}

export function appEnv(desktop, home, port, extra) {
  return {
    PATH: process.env.PATH,
    HOME: home.root,
    LANG: 'C.UTF-8',
    ...desktop.env,
    XDG_DATA_HOME: home.data,
    XDG_STATE_HOME: home.state,
    XDG_CONFIG_HOME: home.config,
    XDG_RUNTIME_DIR: home.runtime,
    XDG_CACHE_HOME: path.join(home.root, 'cache'),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    QT_QPA_PLATFORM: 'xcb',
    ...extra,
  };
}

// Runs the program to its end (a second start, an installer quit) and
// answers its exit code and output.
export async function runOnce({ desktop, home, args = [], env = {}, timeout = 30000 }) {
  const port = await freePort();
  const child = spawn(programPath, args, { env: appEnv(desktop, home, port, env), stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const timer = setTimeout(() => child.kill('SIGKILL'), timeout);
  const [code, signal] = await once(child, 'exit');
  clearTimeout(timer);
  return { code, signal, output };
}

class Page {
  constructor(label, client) {
    this.label = label;
    this.client = client;
  }

  // Evaluates an expression in the page (promises are awaited) and answers its value.
  async evaluate(expression) {
    const r = await this.client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) {
      const ex = r.exceptionDetails.exception;
      throw new Error(ex?.description ?? ex?.value ?? r.exceptionDetails.text);
    }
    return r.result.value;
  }

  // Calls a native command through the page's bridge: { ok: true, value } or { ok: false, error }.
  async call(cmd, args = {}) {
    return this.evaluate(
      `window.__CORVANE_IPC__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})` +
        `.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`,
    );
  }

  // Like call, but answers the value and throws the error text.
  async invoke(cmd, args = {}) {
    const r = await this.call(cmd, args);
    if (!r.ok) throw new Error(typeof r.error === 'string' ? r.error : JSON.stringify(r.error));
    return r.value;
  }

  async screenshot(name) {
    mkdirSync(artifactsDir, { recursive: true });
    const { data } = await this.client.Page.captureScreenshot({ format: 'png' });
    const file = path.join(artifactsDir, `${name}.png`);
    writeFileSync(file, Buffer.from(data, 'base64'));
    return file;
  }

  async close() {
    try {
      await this.client.close();
    } catch {
      // already gone with the program
    }
  }
}

class App {
  constructor(child, port, home, desktop) {
    this.child = child;
    this.port = port;
    this.home = home;
    this.desktop = desktop;
    this.output = '';
    this.pages = new Map();
    this.exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
    child.stdout.on('data', (d) => (this.output += d));
    child.stderr.on('data', (d) => (this.output += d));
  }

  async targets() {
    const res = await fetch(`http://127.0.0.1:${this.port}/json/list`);
    return (await res.json()).filter((t) => t.type === 'page' && t.url.startsWith('corvane://'));
  }

  // The page of one window, by label; waits until that page has loaded.
  async page(label, { timeout = 30000 } = {}) {
    if (this.pages.has(label)) return this.pages.get(label);
    return waitFor(`the page of window ${label}`, async () => {
      for (const t of await this.targets()) {
        const client = await CDP({ host: '127.0.0.1', port: this.port, target: t.id, local: true });
        await client.Runtime.enable();
        const probe = new Page(null, client);
        let found;
        try {
          found = await probe.evaluate(
            "document.readyState === 'complete' && window.__CORVANE_IPC__ ? window.__CORVANE_IPC__.label : null",
          );
        } catch {
          found = null;
        }
        if (found && !this.pages.has(found)) {
          const page = new Page(found, client);
          await client.Page.enable();
          this.pages.set(found, page);
          if (found === label) return page;
        } else {
          await client.close();
        }
      }
      return this.pages.get(label) ?? null;
    }, { timeout });
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  async waitExit(timeout = 30000) {
    const timer = setTimeout(() => this.child.kill('SIGKILL'), timeout);
    const r = await this.exited;
    clearTimeout(timer);
    for (const p of this.pages.values()) await p.close();
    this.pages.clear();
    return r;
  }

  // Quits through the program's own command and waits for the process to end.
  async quit() {
    const main = await this.page('main');
    await main.call('corvane_quit').catch(() => {});
    return this.waitExit();
  }

  async kill() {
    if (this.running) this.child.kill('SIGKILL');
    return this.waitExit();
  }
}

// The program as something else started it (a session manager, from its
// autostart entry), reached on its DevTools port; `child` is the process
// whose end ends it too.
export function attachApp({ child, port, home, desktop }) {
  return new App(child, port, home, desktop);
}

// Starts the program (another build of it when `program` names one) and
// waits until its main page is up.
export async function startApp({ desktop, home = makeHome(), args = [], env = {}, program = programPath } = {}) {
  const port = await freePort();
  const child = spawn(program, args, { env: appEnv(desktop, home, port, env), stdio: ['ignore', 'pipe', 'pipe'] });
  const app = new App(child, port, home, desktop);
  try {
    await waitFor('the DevTools endpoint', async () => {
      if (!app.running) throw new Error(`program ended early:\n${app.output}`);
      return (await app.targets()).length >= 1;
    });
    await app.page('main');
  } catch (e) {
    await app.kill();
    throw new Error(`${e.message}\n--- program output ---\n${app.output}`, { cause: e });
  }
  return app;
}

// A desktop of its own for a whole test file, whose tests start their
// programs on it: started before the file's tests and closed after them.
// `set` is given the desktop once it is up; `options` are startDesktop's.
export function desktopForFile(set, options) {
  let desktop;
  before(async () => {
    desktop = await startDesktop(options);
    set(desktop);
  });
  after(async () => {
    await desktop?.close();
  });
}

// One program on a desktop of its own for a whole test file: started before
// the file's tests and quit (or, with `stop: 'kill'`, killed), with its
// desktop closed, after them. `set` is given the desktop, the program and its
// main page once they are up.
export function programOnDesktop(set, { stop = 'quit' } = {}) {
  let run = {};
  before(async () => {
    const desktop = await startDesktop();
    run = { desktop };
    run.app = await startApp({ desktop });
    run.main = await run.app.page('main');
    set(run);
  });
  after(async () => {
    if (run.app?.running) await (stop === 'kill' ? run.app.kill() : run.app.quit());
    await run.desktop?.close();
  });
}

// xdotool on a desktop's display, its words given as they would be typed.
export const xdotoolOn = (desktop) => (...args) =>
  execFileSync('xdotool', args.map(String), { env: { ...process.env, ...desktop.env } }).toString().trim();

// The local date's key, as the stores write a task's day.
export function localDayKey(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function weekdayCopyName(date = new Date()) {
  const day = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'][date.getUTCDay()];
  return `corvane.db.weekly-${day}.sqlite`;
}

export { existsSync };

// Page steps by CSS selector, as every test takes them; `q` writes a text
// into a page script.
export const q = (sel) => JSON.stringify(sel);
export const click = (page, sel) =>
  page.evaluate(`(() => { const el = document.querySelector(${q(sel)}); if (!el) throw new Error('no ' + ${q(sel)}); el.click(); return true })()`);
export const exists = (page, sel) => page.evaluate(`!!document.querySelector(${q(sel)})`);
export const waitSel = (page, sel, timeout = 15000) => waitFor(sel, () => exists(page, sel), { timeout });
// The text of the first element matching `sel`, or null where there is none.
export const text = (page, sel) => page.evaluate(`document.querySelector(${q(sel)})?.textContent ?? null`);
// Two animation frames of the page: what a change started has been drawn.
export const frames = (page) => page.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
// A bus method called as the page's stores call it, answering its value.
export const call = (page, method, params = {}) => page.invoke('corvane_call', { method, params });

// Sets the main window's size and waits until its page is at most that wide
// (with `exactly`, that wide), and a moment more for the layout to settle.
export async function resizeMain(main, width, height, { exactly = false } = {}) {
  await main.invoke('plugin:window|set_size', { label: 'main', width, height });
  await waitFor(`the window at ${width} x ${height}`, async () => {
    const shown = await main.evaluate('window.innerWidth');
    return exactly ? shown === width : shown <= width;
  });
  await sleep(300);
}

// Picks a choice of the settings view's button groups (a theme, a font
// size, a language), as a user clicks it.
export async function pickSetting(main, value) {
  await click(main, '.sidebar [data-view=settings]');
  const button = `.settings-section .button-group button[data-value=${value}]`;
  await waitSel(main, button);
  await click(main, button);
  await sleep(200);
}

// Focuses an editable element with the caret after its last character.
export async function focusAtEnd(page, sel) {
  await page.evaluate(`(() => {
    const el = document.querySelector(${q(sel)});
    el.focus();
    const r = document.createRange(); r.selectNodeContents(el); r.collapse(false);
    const s = getSelection(); s.removeAllRanges(); s.addRange(r);
    return document.activeElement === el;
  })()`);
}

// xdotool on the test desktop.
function desktopXdotool(desktop, ...args) {
  return xdotoolOn(desktop)(...args);
}

// The windows on show on a desktop that xdotool's search finds for `args`
// ('--name', '^CORVANE$'; '--pid', pid), or none.
export function shownWindows(desktop, ...args) {
  try {
    return desktopXdotool(desktop, 'search', '--onlyvisible', ...args).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool answers "none found" with a failure
  }
}

// A window's width in pixels, as the X server has it.
export const windowWidth = (desktop, id) => Number(desktopXdotool(desktop, 'getwindowgeometry', '--shell', id).match(/WIDTH=(\d+)/)[1]);

// A click of the real pointer: the save picker opens only for a user's gesture.
export async function pointerClick(page, sel) {
  const at = await page.evaluate(`(() => {
    const el = document.querySelector(${JSON.stringify(sel)});
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  })()`);
  await page.client.Input.dispatchMouseEvent({ type: 'mouseMoved', ...at });
  await page.client.Input.dispatchMouseEvent({ type: 'mousePressed', ...at, button: 'left', clickCount: 1 });
  await page.client.Input.dispatchMouseEvent({ type: 'mouseReleased', ...at, button: 'left', clickCount: 1 });
}

// Types `file` into the program's native save dialog and saves, as a user would.
export async function answerSaveDialog(desktop, file) {
  let seen = false;
  await waitFor('the save dialog to be answered', async () => {
    const [dialog] = shownWindows(desktop, '--name', '^Save As');
    if (!dialog) return seen;
    seen = true;
    // Keys sent while the dialog is still being mapped are lost: type it all again until it closes.
    desktopXdotool(desktop, 'windowactivate', '--sync', dialog);
    desktopXdotool(desktop, 'key', '--clearmodifiers', 'ctrl+a');
    desktopXdotool(desktop, 'type', '--delay', '2', file);
    desktopXdotool(desktop, 'key', 'Return');
    await sleep(300);
    return shownWindows(desktop, '--name', '^Save As').length === 0;
  }, { interval: 300 });
}

// Picks a file for the Data section's import button as the file chooser
// would, and confirms the restore question.
export async function chooseImportFile(main, file) {
  await waitSel(main, '#import-file:not([disabled])');
  const { root } = await main.client.DOM.getDocument({ depth: 0 });
  const { nodeId } = await main.client.DOM.querySelector({ nodeId: root.nodeId, selector: '#import-file' });
  await main.client.DOM.setFileInputFiles({ nodeId, files: [file] });
  await waitSel(main, '.backup-dialog[data-kind=confirm-import]');
  await click(main, '.backup-dialog button[type=submit]');
}

// The start of a session in the main window: past the welcome screen, and on
// a first start through the setup wizard with its defaults.
export async function passWelcome(main) {
  await waitSel(main, '.welcome');
  await sleep(400); // the welcome screen ignores clicks during its entrance
  await click(main, '.welcome');
}

export async function firstStart(main) {
  await passWelcome(main);
  await waitSel(main, '.setup-wizard');
  await click(main, '.setup-next-btn');
  await waitSel(main, '.setup-finish-btn');
  await click(main, '.setup-finish-btn');
}
