// The page read in Korean and English at the main window's default and
// smallest sizes: the settings' data-management and support sections and the
// problem report dialog, the month calendar's title and day panel, every
// dialog of the views over the whole window, and the calendar and pomodoro
// widgets at their own sizes. Korean lines break between words; nothing is
// cut to a letter or scrolled out of reach.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, exists, firstStart, localDayKey, passWelcome, programOnDesktop, q, resizeMain, sleep, waitFor, waitSel } from '../lib/harness.mjs';

let app;
let main;
programOnDesktop((run) => ({ app, main } = run));

const SIZES = [
  [1000, 700],
  [760, 560],
];

const now = new Date();
const todayKey = localDayKey(now);

const resize = (width, height) => resizeMain(main, width, height);

// Picked in the settings view, as a user does (a record written into the
// page's storage by hand did not outlast the reload once a language had been
// picked), then the page reloaded so that it reads the data seeded meanwhile.
async function setLanguage(language) {
  await click(main, '.sidebar [data-view=settings]');
  const button = `.settings-section .button-group button[data-value=${language}]`;
  await waitSel(main, button);
  await click(main, button);
  await waitFor(`the page in ${language}`, () => main.evaluate(`document.documentElement.lang === ${q(language)}`));
  await sleep(300);
  await main.evaluate('location.reload(), true');
  await sleep(500);
  await passWelcome(main);
  await waitSel(main, '.sidebar [data-view=settings]');
  await waitFor(`the page still in ${language}`, () => main.evaluate(`document.documentElement.lang === ${q(language)}`));
}

// Where the data actions and the report dialog stand in the settings view.
const settingsReport = () =>
  main.evaluate(`(async () => {
    const rows = Array.from(document.querySelectorAll('.data-action-row')).map((row) => {
      const text = row.querySelector('.setting-text').getBoundingClientRect();
      const button = row.querySelector('.secondary').getBoundingClientRect();
      const box = row.getBoundingClientRect();
      return { beside: button.left >= text.right && button.top < text.bottom && button.bottom > text.top, inside: button.right <= box.right + 0.5 };
    });
    const hint = document.querySelector('.settings-section.support .settings-hint');
    const wordBreak = getComputedStyle(hint).wordBreak;
    document.querySelector('.support-open-btn').click();
    await new Promise((r) => setTimeout(r, 700));
    const dialog = document.querySelector('.bug-report-modal');
    dialog.querySelector('.bug-report-preview').open = true;
    await new Promise((r) => setTimeout(r, 100));
    const body = dialog.querySelector('.bug-report-body');
    body.scrollTop = body.scrollHeight;
    await new Promise((r) => setTimeout(r, 100));
    const d = dialog.getBoundingClientRect();
    const close = dialog.querySelector('.modal-close').getBoundingClientRect();
    const send = dialog.querySelector('.bug-report-send').getBoundingClientRect();
    const hit = (r) => document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const privacy = getComputedStyle(dialog.querySelector('.bug-report-privacy')).marginBottom;
    return {
      rows,
      wordBreak,
      width: d.width,
      expected: Math.min(560, window.innerWidth * 0.92),
      fits: d.top >= 0 && d.bottom <= window.innerHeight,
      closeReachable: !!hit(close)?.closest('.modal-close'),
      sendReachable: !!hit(send)?.closest('.bug-report-send'),
      privacy,
    };
  })()`);

const DIARY_PASSWORD = 'quiet-harbour-4';
// Opens the note list's scope menu, then clicks the given entry in it.
const scopeMenu = (entry) => [
  '.notes-list-head .scopebtn',
  async () => {
    await waitSel(main, entry);
    await main.evaluate(`(() => { const el = document.querySelector(${q(entry)}); el.click(); return true })()`);
    await sleep(150);
  },
];
const unlockDiary = async () => {
  await sleep(300);
  if (!(await exists(main, '.diary-lock-card .diary-pw input'))) return;
  await main.evaluate(`document.querySelector('.diary-lock-card .diary-pw input').focus(), true`);
  await main.client.Input.insertText({ text: DIARY_PASSWORD });
  const enter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
  await main.client.Input.dispatchKeyEvent({ type: 'keyDown', text: '\r', ...enter });
  await main.client.Input.dispatchKeyEvent({ type: 'keyUp', ...enter });
  await waitFor('the diary open', async () => !(await exists(main, '.diary-lock-card .diary-pw input')), { timeout: 10000 });
};
// A locked diary makes a backup ask for its password; the file chooser stands
// aside so that the backup goes on to ask.
const lockDiary = async () => {
  await main.invoke('corvane_call', { method: 'corvane.diary.lock', params: {} });
  await main.evaluate(`(() => { window.showSaveFilePicker = async () => ({ createWritable: async () => ({ write: async () => {}, close: async () => {} }) }); return true })()`);
};
// Every modal dialog of the main window's views: how to open it from its
// view, and the button that closes it.
const DIALOGS = [
  { name: 'notes-new-folder', view: 'notes', open: scopeMenu('.menupop .menu-add'), close: '.notes-modal .btn-cancel' },
  { name: 'notes-edit-folder', view: 'notes', open: scopeMenu('.menupop .menu-folder .menu-act'), close: '.notes-modal .btn-cancel' },
  { name: 'notes-delete-folder', view: 'notes', open: scopeMenu('.menupop .menu-folder .menu-act:last-child'), close: '.notes-modal .btn-cancel' },
  { name: 'notes-delete-note', view: 'notes', open: ['.note-item[data-note-id=dialog-note] .note-item-del'], close: '.notes-modal .btn-cancel' },
  { name: 'notes-empty-trash', view: 'notes', open: [...scopeMenu('.menupop > button.menu-item:last-child'), '.notes-empty-trash'], close: '.notes-modal .btn-cancel' },
  { name: 'tasks-delete', view: 'tasks', open: ['.task-delete'], close: '.task-modal .btn-cancel' },
  { name: 'schedule-editor', view: 'calendar', open: ['.day-panel-add-btn'], close: '.schedule-modal .btn-cancel' },
  { name: 'calendar-delete', view: 'calendar', open: ['.day-modal-delete'], close: '.calendar-day-modal .btn-soft' },
  { name: 'diary-remove-password', view: 'diary', open: [unlockDiary, '.main.diary .toolbar > .ctl:last-child', '.diary-security .btn-danger'], close: '.diary-remove-card .btn-secondary' },
  { name: 'report', view: 'settings', open: ['.support-open-btn'], close: '.bug-report-modal .modal-close' },
  { name: 'backup-password', view: 'settings', open: [lockDiary, '#export-data'], close: '.backup-dialog .secondary' },
];

describe('layout in Korean and English', () => {
  test('settings: the data actions sit beside their texts, the report dialog keeps its header and buttons in reach', async () => {
    await firstStart(main);
    for (const language of ['en', 'ko']) {
      if (language === 'ko') await setLanguage('ko');
      await click(main, '.sidebar [data-view=settings]');
      await waitSel(main, '.data-action-row');
      for (const [width, height] of SIZES) {
        await resize(width, height);
        await main.evaluate(`document.querySelector('.settings-section.data-management').scrollIntoView({ block: 'start' }), true`);
        await sleep(200);
        await main.screenshot(`settings-data-${language}-${width}x${height}`);
        const r = await settingsReport();
        await main.screenshot(`report-dialog-${language}-${width}x${height}`);
        const where = `${language} ${width} x ${height}`;
        assert.deepEqual(r.rows, [{ beside: true, inside: true }, { beside: true, inside: true }], `data actions beside their texts (${where})`);
        if (language === 'ko') assert.equal(r.wordBreak, 'keep-all', 'Korean breaks between words');
        assert.ok(Math.abs(r.width - r.expected) <= 1, `the dialog is ${r.expected} px wide, not ${r.width} (${where})`);
        assert.equal(r.fits, true, `the dialog fits the window (${where})`);
        assert.equal(r.closeReachable, true, `the close button stays in view with the form scrolled down (${where})`);
        assert.equal(r.sendReachable, true, `Send is in reach (${where})`);
        assert.equal(r.privacy, '0px', 'the privacy note keeps the form gap');
        await click(main, '.bug-report-modal .modal-close');
      }
    }
  });

  test('calendar in Korean: the month title reads 2026년 as one word, a completed entry of the day panel keeps its title', async () => {
    await main.invoke('corvane_call', {
      method: 'corvane.todo.create',
      params: { id: 'ko-done', title: '분기 보고서 초안 작성', completed: true, priority: 'medium', date: todayKey },
    });
    await main.invoke('corvane_call', {
      method: 'corvane.todo.create',
      params: { id: 'ko-daily', title: '매일 아침 운동', completed: false, priority: 'medium', date: todayKey, startTime: '07:00', recurrence: { pattern: 'daily' } },
    });
    await main.evaluate('location.reload(), true');
    await sleep(500);
    await passWelcome(main);
    await waitSel(main, '.sidebar [data-view=calendar]');
    await click(main, '.sidebar [data-view=calendar]');
    await waitSel(main, '.day-event.completed');
    for (const [width, height] of SIZES) {
      await resize(width, height);
      await main.screenshot(`calendar-ko-${width}x${height}`);
      const r = await main.evaluate(`(() => {
        const year = document.querySelector('.calendar .mp-trigger .h-num');
        const range = document.createRange();
        const after = year.nextSibling;
        range.setStart(after, 0);
        range.setEnd(after, 1);
        const gap = range.getBoundingClientRect().left - year.getBoundingClientRect().right;
        const glyph = document.createElement('span');
        glyph.className = 'day-event-title';
        glyph.style.position = 'absolute';
        glyph.textContent = '분기 보고';
        document.body.appendChild(glyph);
        const five = glyph.getBoundingClientRect().width;
        glyph.remove();
        const title = document.querySelector('.day-event.completed .day-event-title').getBoundingClientRect().width;
        return { gap, title, five };
      })()`);
      assert.ok(r.gap < 1.5, `no gap between the year and 년 (${r.gap} px at ${width} x ${height})`);
      assert.ok(r.title >= r.five, `the completed entry shows its title (${r.title} of ${r.five} px at ${width} x ${height})`);
    }
  });

  test('every dialog of the views lays its backdrop over the whole window, sidebar included, and closes again', async () => {
    await main.invoke('corvane_call', {
      method: 'corvane.todo.create',
      params: { id: 'dialog-task', title: '치과 예약 Dentist', completed: false, priority: 'medium', date: todayKey },
    });
    const stamp = new Date().toISOString();
    const note = (id) => ({ id, title: `메모 ${id}`, content: '<p>본문</p>', folderId: null, starred: false, pinned: false, tags: [], deleted: false, deletedAt: null, createdAt: stamp, updatedAt: stamp });
    await main.invoke('corvane_call', { method: 'corvane.notes.add_folder', params: { id: 'dialog-folder', name: '업무 Work', icon: '💼' } });
    await main.invoke('corvane_call', { method: 'corvane.notes.create', params: note('dialog-note') });
    await main.invoke('corvane_call', { method: 'corvane.notes.create', params: note('dialog-trashed') });
    await main.invoke('corvane_call', { method: 'corvane.notes.delete', params: { id: 'dialog-trashed', permanent: false } });
    await main.invoke('corvane_call', { method: 'corvane.diary.set_password', params: { password: DIARY_PASSWORD } });

    for (const language of ['en', 'ko']) {
      await setLanguage(language);
      for (const [width, height] of SIZES) {
        await resize(width, height);
        for (const row of DIALOGS) {
          const where = `${row.name}, ${language} ${width} x ${height}`;
          await click(main, `.sidebar [data-view=${row.view}]`);
          await sleep(250);
          for (const step of row.open) {
            if (typeof step === 'function') await step();
            else {
              await waitSel(main, step);
              await click(main, step);
              await sleep(150);
            }
          }
          await waitSel(main, '[role=dialog][aria-modal=true]');
          await sleep(300);
          await main.screenshot(`dialog-${row.name}-${language}-${width}x${height}`);
          const r = await main.evaluate(`(() => {
            const dialog = document.querySelector('[role=dialog][aria-modal=true]');
            let backdrop = dialog;
            while (backdrop && getComputedStyle(backdrop).position !== 'fixed') backdrop = backdrop.parentElement;
            if (!backdrop) return { backdrop: false };
            const b = backdrop.getBoundingClientRect();
            const d = dialog.getBoundingClientRect();
            const side = document.querySelector('.sidebar').getBoundingClientRect();
            const over = (x, y) => backdrop.contains(document.elementFromPoint(x, y));
            return {
              backdrop: true,
              covers: b.left <= 0 && b.top <= 0 && b.right >= window.innerWidth && b.bottom >= window.innerHeight,
              rect: [b.left, b.top, b.width, b.height].map(Math.round).join(' '),
              sidebarUnder: over(side.left + side.width / 2, side.top + side.height / 2) && over(1, window.innerHeight - 2),
              fits: d.left >= 0 && d.top >= 0 && d.right <= window.innerWidth && d.bottom <= window.innerHeight,
            };
          })()`);
          assert.equal(r.backdrop, true, `a fixed backdrop behind the dialog (${where})`);
          assert.equal(r.covers, true, `the backdrop covers the window, not ${r.rect} (${where})`);
          assert.equal(r.sidebarUnder, true, `the sidebar lies under the backdrop (${where})`);
          assert.equal(r.fits, true, `the dialog fits the window (${where})`);
          await click(main, row.close);
          await waitFor(`${where} closed`, async () => !(await exists(main, '[role=dialog][aria-modal=true]')), { timeout: 5000 });
        }
      }
    }
  });

  test('widgets at their own sizes: the calendar settings labels on one line in Korean, the pomodoro mode name whole beside its header buttons', async () => {
    await main.invoke('corvane_widget_set_visible', { id: 'calendar', visible: true });
    const calendar = await app.page('widget-calendar');
    await waitSel(calendar, '.widget-cal-cell');
    await click(calendar, '.widget-header-buttons [aria-expanded]');
    await waitSel(calendar, '.widget-cal-cfg-label');
    await sleep(200);
    await calendar.screenshot('calendar-widget-settings-ko');
    const lines = await calendar.evaluate(`Array.from(document.querySelectorAll('.widget-cal-cfg-label')).map((l) => {
      const range = document.createRange();
      range.selectNodeContents(l);
      return new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size;
    })`);
    assert.deepEqual(lines, [1, 1], 'each settings label on one line');

    await main.invoke('corvane_widget_set_visible', { id: 'pomodoro', visible: true });
    const pomodoro = await app.page('widget-pomodoro');
    await waitSel(pomodoro, '.widget-pomo-time');
    for (const language of ['ko', 'en']) {
      if (language === 'en') {
        await main.evaluate(`(() => {
          const s = JSON.parse(localStorage.getItem('corvane-settings'));
          s.state.language = 'en';
          localStorage.setItem('corvane-settings', JSON.stringify(s));
          return true;
        })()`);
      }
      await waitFor(`the pomodoro widget in ${language}`, async () => (await pomodoro.evaluate('document.documentElement.lang')) === language);
      await sleep(300);
      await pomodoro.screenshot(`pomodoro-widget-${language}`);
      const r = await pomodoro.evaluate(`(() => {
        const title = document.querySelector('.widget-pomo .widget-subtitle');
        const glass = document.querySelector('.widget-glass').getBoundingClientRect();
        const controls = document.querySelector('.widget-pomo-controls').getBoundingClientRect();
        const time = document.querySelector('.widget-pomo-time');
        const buttons = document.querySelector('.widget-pomo .widget-header-buttons').getBoundingClientRect();
        const mid = title.getBoundingClientRect().top + title.getBoundingClientRect().height / 2;
        return {
          beside: mid > buttons.top && mid < buttons.bottom,
          width: window.innerWidth,
          text: title.textContent,
          whole: title.scrollWidth <= title.clientWidth + 1,
          controlsInside: controls.bottom <= glass.bottom + 0.5,
          timeWhole: time.scrollHeight <= time.clientHeight + 1 && time.getBoundingClientRect().height >= 40,
        };
      })()`);
      // The frameless window keeps a thin resize band round its page.
      assert.ok(r.width <= 240 && r.width >= 228, `the widget at its own width (${r.width} px)`);
      assert.match(r.text, /Focus/);
      assert.equal(r.whole, true, `"${r.text}" reads whole (${language})`);
      assert.equal(r.beside, true, `"${r.text}" stands beside the header buttons (${language})`);
      assert.equal(r.controlsInside, true, 'the controls stay inside the panel');
      assert.equal(r.timeWhole, true, 'the time keeps its room');
    }
  });
});
