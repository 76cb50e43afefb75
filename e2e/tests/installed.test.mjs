// CORVANE as `cmake --install` leaves it: the installed program runs, the
// desktop entry's StartupWMClass is the class its windows carry (so the
// desktop ties the windows to the entry), and launch at login, switched on
// from the installed program, starts that program with its icon.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { desktopForFile, IDENTIFIER, makeHome, programPath, startApp, temporaryFolder, waitFor } from '../lib/harness.mjs';

const buildDir = path.dirname(path.dirname(path.dirname(programPath)));

let desktop;
desktopForFile((made) => (desktop = made));

const entryValue = (text, key) => text.match(new RegExp(`^${key}=(.*)$`, 'm'))?.[1];

describe('the installed program', () => {
  test('carries its desktop entry\'s window class and starts itself at login', async () => {
    const prefix = path.join(temporaryFolder('corvane-e2e-prefix-'), 'usr');
    execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'pipe' });
    const installed = path.join(prefix, 'bin', 'corvane');
    const entry = readFileSync(path.join(prefix, 'share', 'applications', `${IDENTIFIER}.desktop`), 'utf8');
    assert.equal(entryValue(entry, 'Exec'), installed);

    const home = makeHome('installed');
    const app = await startApp({ desktop, home, program: installed });
    const main = await app.page('main');
    const env = { ...process.env, ...desktop.env };
    const [window] = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^CORVANE$'], { env }).toString().split('\n');
    const wmClass = execFileSync('xprop', ['-id', window, 'WM_CLASS'], { env }).toString();
    const [, , windowClass] = wmClass.match(/WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"/) ?? [];
    assert.equal(windowClass, entryValue(entry, 'StartupWMClass'), wmClass);

    await main.invoke('plugin:autostart|enable');
    const autostart = await waitFor('the autostart entry', () =>
      readFileSync(path.join(home.config, 'autostart', `${IDENTIFIER}.desktop`), 'utf8'));
    assert.equal(entryValue(autostart, 'Exec'), installed);
    assert.equal(entryValue(autostart, 'Icon'), IDENTIFIER);
    assert.equal((await app.quit()).code, 0);
  });
});
