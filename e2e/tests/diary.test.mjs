// The diary end to end in the real window: a password set in the security
// pages locks the diary at the next start, a wrong password shakes the field
// and clears it, the right one opens the month grid; an entry typed on a date
// marks that day and survives a restart; the database keeps only an Argon2id
// hash and no log file holds the password.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { click, desktopForFile, exists, firstStart, frames, makeHome, passWelcome, q, sleep, startApp, text, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

const clickText = (page, sel, label) =>
  page.evaluate(`(() => {
    const el = Array.from(document.querySelectorAll(${q(sel)})).find((b) => b.textContent.trim() === ${q(label)});
    if (!el) throw new Error('no ' + ${q(sel)} + ' reading ' + ${q(label)});
    el.click();
    return true;
  })()`);
// The diary store's failures show as error toasts with these Korean prefixes.
const diaryToasts = (page) =>
  page.evaluate(`Array.from(document.querySelectorAll('.toast-error')).map((t) => t.textContent)
    .filter((t) => /^(다이어리|패스워드|잠금 해제)/.test(t))`);

const PASSWORD = 'river-stones-7';
const ENTRY = 'A quiet walk by the river';

// Focuses the n-th field matching the selector and types into it with real input events.
async function typeInto(page, sel, value, index = 0) {
  await page.evaluate(`(() => { const el = document.querySelectorAll(${q(sel)})[${index}]; el.focus(); return document.activeElement === el })()`);
  await page.client.Input.insertText({ text: value });
}

async function pressEnter(page) {
  const enter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
  await page.client.Input.dispatchKeyEvent({ type: 'keyDown', text: '\r', ...enter });
  await page.client.Input.dispatchKeyEvent({ type: 'keyUp', ...enter });
}

async function openDiary(main) {
  await waitSel(main, '.dashboard .sidebar [data-view=diary]');
  await click(main, '.sidebar [data-view=diary]');
  await waitSel(main, '.main.diary');
}

const todayKey = (page) =>
  page.evaluate(`(() => { const d = new Date(), p = (n) => String(n).padStart(2, '0'); return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) })()`);

function storedPassword(home) {
  const db = path.join(home.dbDir, 'corvane.db');
  return execFileSync('sqlite3', [db, "SELECT password FROM corvane_diary__auth WHERE id = 'main'"], { encoding: 'utf8' }).trim();
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const p = path.join(dir, name);
    return statSync(p).isDirectory() ? filesUnder(p) : [p];
  });
}

// Screenshots at the default and the smallest window size.
async function shoot(page, name) {
  await page.evaluate('document.fonts.ready.then(() => true)');
  await frames(page);
  await page.screenshot(`${name}-1000x700`);
  await page.client.Emulation.setDeviceMetricsOverride({ width: 760, height: 560, deviceScaleFactor: 1, mobile: false });
  await frames(page);
  await sleep(150);
  await page.screenshot(`${name}-760x560`);
  await page.client.Emulation.clearDeviceMetricsOverride();
  await frames(page);
}

describe('diary', () => {
  const home = makeHome('diary');
  let app;
  let main;
  let today;
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('a password set in the security pages is stored as an Argon2id hash', async () => {
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await firstStart(main);
    await openDiary(main);
    await waitSel(main, '.diary-grid');
    assert.equal(await main.evaluate(`document.querySelectorAll('.diary-cell').length`), 42);
    assert.equal(await exists(main, '.diary-lock-card'), false, 'no lock screen without a password');

    await click(main, '[title="Security Settings"]');
    await waitSel(main, '.diary-security');
    await clickText(main, '.diary-security button', 'Set Password');
    await waitSel(main, '.diary-pw input');
    await typeInto(main, '.diary-pw input', PASSWORD, 0);
    await typeInto(main, '.diary-pw input', PASSWORD, 1);
    await clickText(main, '.diary-lock-card button.btn', 'Set Password');
    await waitFor('the success message', async () => (await text(main, '.diary-success')) === 'Password changed successfully.');
    await waitSel(main, '.diary-security', 5000);
    assert.match(await text(main, '.diary-security'), /✓ Password changed successfully\./);

    const row = storedPassword(home);
    assert.match(row, /^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$/);
    assert.ok(!row.includes(PASSWORD));
  });

  test('an entry typed on a date marks that day', async () => {
    await click(main, '.toolbar [aria-label="Back"]');
    await waitSel(main, '.diary-grid');
    today = await todayKey(main);
    await shoot(main, 'diary-grid-en');
    await click(main, `.diary-cell[data-date="${today}"]`);
    await waitSel(main, '.diary-editor [contenteditable="true"]');
    await typeInto(main, '.diary-editor [contenteditable="true"]', ENTRY);
    const stored = await waitFor('the entry in the diary module', async () => {
      const entry = await main.invoke('corvane_call', { method: 'corvane.diary.get', params: { date: today } });
      return entry && entry.content.includes(ENTRY) ? entry : null;
    });
    assert.equal(stored.content, `<p>${ENTRY}</p>`, 'what was typed is the whole entry');
    await shoot(main, 'diary-editor-en');
    await click(main, '.toolbar [aria-label="Back"]');
    await waitSel(main, `.diary-cell[data-date="${today}"][data-written="true"] .diary-dot`);
    assert.deepEqual(await diaryToasts(main), []);
  });

  test('after a restart the lock screen shows; a wrong password shakes and clears, the right one opens', async () => {
    const exit = await app.quit();
    assert.equal(exit.code, 0, `orderly exit:\n${app.output}`);
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await passWelcome(main);
    await openDiary(main);
    await waitSel(main, '.diary-lock-card .diary-pw input');
    assert.equal(await text(main, '.diary-lock-card h2'), 'Diary Locked');
    assert.equal(await exists(main, '.diary-grid'), false);
    await shoot(main, 'diary-lock-en');

    await typeInto(main, '.diary-pw input', 'not-the-password');
    await pressEnter(main);
    await waitSel(main, '.diary-pw.wrong.shake');
    assert.equal(await text(main, '.diary-error'), 'Incorrect password. Please try again.');
    assert.equal(await main.evaluate(`document.querySelector('.diary-pw input').value`), '', 'the field is cleared');
    assert.equal(await main.evaluate(`getComputedStyle(document.querySelector('.diary-pw')).animationName`), 'diaryShake');

    await typeInto(main, '.diary-pw input', PASSWORD);
    await click(main, '.diary-lock-card button.btn');
    await waitSel(main, '.diary-grid');
    await waitSel(main, `.diary-cell[data-date="${today}"][data-written="true"]`);
    const stored = await main.invoke('corvane_call', { method: 'corvane.diary.get', params: { date: today } });
    assert.ok(stored.content.includes(ENTRY));
    assert.deepEqual(await diaryToasts(main), []);
  });

  test('an entry whose first paragraph leaves 1,500 formatting tags open opens with all its text, and the window answers', async () => {
    // Unbounded, the parser would build all 1,500 again in each of the 1,500
    // paragraphs after it: minutes of a frozen window.
    const date = today.slice(0, 8) + (today.endsWith('-01') ? '02' : '01');
    const colour = (i) => `#${((i * 2654435761) % 0xffffff).toString(16).padStart(6, '0')}`;
    const content = `<p>${Array.from({ length: 1500 }, (_, i) => `<b style="color:${colour(i)}">`).join('')}first</p>` +
      Array.from({ length: 1500 }, (_, i) => `<p>line ${i}</p>`).join('');
    await main.invoke('corvane_call', { method: 'corvane.diary.upsert', params: { date, content } });
    await main.evaluate('location.reload(), true');
    await sleep(500);
    await passWelcome(main);
    await openDiary(main);
    // The month's cells come with the diary's list, after the view itself.
    await waitSel(main, `.diary-cell[data-date="${date}"]`);
    await click(main, `.diary-cell[data-date="${date}"]`);
    await waitFor('the last line shown', async () => ((await text(main, '.diary-editor .rte-content')) ?? '').includes('line 1499'));
    assert.equal(await main.evaluate('1 + 1'), 2);
    assert.ok((await text(main, '.diary-editor .rte-content')).startsWith('first'));
    await click(main, '.toolbar [aria-label="Back"]');
    await waitSel(main, '.diary-grid');
  });

  test('the Korean view, and no log file holds the password', async () => {
    await main.evaluate(`(() => {
      const s = JSON.parse(localStorage.getItem('corvane-settings'));
      s.state.language = 'ko';
      localStorage.setItem('corvane-settings', JSON.stringify(s));
      location.reload();
      return true;
    })()`);
    await sleep(500);
    await passWelcome(main);
    await openDiary(main);
    await waitSel(main, '.diary-grid');
    await shoot(main, 'diary-grid-ko');
    await click(main, `.diary-cell[data-date="${today}"]`);
    await waitSel(main, '.diary-editor [contenteditable="true"]');
    await shoot(main, 'diary-editor-ko');
    await click(main, '.toolbar [title="일기 잠금"]');
    await waitSel(main, '.diary-lock-card');
    assert.equal(await text(main, '.diary-lock-card h2'), '일기 잠김');
    await shoot(main, 'diary-lock-ko');
    await app.quit();

    const logs = filesUnder(home.logDir);
    assert.ok(logs.length > 0, 'the program wrote its log files');
    for (const file of logs) assert.ok(!readFileSync(file, 'utf8').includes(PASSWORD), `${file} holds the password`);
    assert.ok(!app.output.includes(PASSWORD), 'the program output holds the password');
  });
});
