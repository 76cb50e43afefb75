// The tray icon as a panel shows it, on a dark and on a light panel (trayer
// tinted): its picture must stand apart from either, and not be a tile that
// fills its square. Screenshots of both land in the artifacts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { artifactsDir, startApp, startDesktop, waitFor } from '../lib/harness.mjs';

// The tray icon: the program's small window inside the tray host.
function trayIcon(desktop) {
  const xdo = (...args) => execFileSync('xdotool', args, { env: { ...process.env, ...desktop.env } }).toString().trim();
  let ids;
  try {
    ids = xdo('search', '--onlyvisible', '--class', 'corvane').split('\n');
  } catch {
    return null; // xdotool answers "none found" with a failure
  }
  return ids.map((id) => ({ id, g: xdo('getwindowgeometry', id) })).find((w) => /Geometry: (1\d|2\d|3[0-2])x/.test(w.g))?.id ?? null;
}

// The window's pixels as the screen shows them: [width, height, RGB bytes].
function capture(desktop, id) {
  const ppm = execFileSync('import', ['-window', id, 'ppm:-'], { env: { ...process.env, ...desktop.env } });
  const header = ppm.subarray(0, 64).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  return [+header[1], +header[2], ppm.subarray(header[0].length)];
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
const channel = (v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
const luminance = (r, g, b) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
const contrast = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

describe('tray icon', () => {
  for (const [name, tint, panel] of [['dark', '0x202124', [0x20, 0x21, 0x24]], ['light', '0xf3f3f3', [0xf3, 0xf3, 0xf3]]]) {
    test(`reads on a ${name} panel`, async () => {
      const desktop = await startDesktop({ trayTint: tint });
      try {
        const app = await startApp({ desktop });
        const id = await waitFor('the tray icon', () => trayIcon(desktop));
        await new Promise((r) => setTimeout(r, 500));
        const [w, h, rgb] = capture(desktop, id);
        mkdirSync(artifactsDir, { recursive: true });
        const env = { ...process.env, ...desktop.env };
        const at = execFileSync('xdotool', ['getwindowgeometry', id], { env }).toString().match(/Position: (\d+),(\d+)/);
        const crop = `${w + 16}x${h + 16}+${Math.max(0, +at[1] - 8)}+${Math.max(0, +at[2] - 8)}`;
        execFileSync('import', ['-window', 'root', '-crop', crop, path.join(artifactsDir, `tray-icon-${name}-panel.png`)], { env });
        const ground = luminance(...panel);
        let apart = 0, likePanel = 0;
        for (let i = 0; i < w * h; i++) {
          const c = contrast(luminance(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]), ground);
          if (c >= 3) apart++; // the contrast a glyph needs to be made out
          if (c < 1.2) likePanel++;
        }
        assert.ok(apart > (w * h) / 10, `${apart} of ${w * h} pixels stand apart from the ${name} panel`);
        assert.ok(likePanel > (w * h) / 2, `the icon is no tile: ${likePanel} of ${w * h} pixels show the panel`);
        assert.equal((await app.quit()).code, 0);
      } finally {
        await desktop.close();
      }
    });
  }
});
