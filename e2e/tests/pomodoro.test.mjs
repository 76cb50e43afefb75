// The pomodoro timer end to end in the real windows, with one-minute
// sessions: the main window and the widget count down together, the session
// end raises one desktop notification and plays the alarm to its end, the
// break follows, a pause in the widget shows in the main window, a restart
// leaves the timer stopped with its time, and a schedule reminder plays the
// sound chosen on the alarm page.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { call as rpc, click, desktopForFile, firstStart, makeHome, passWelcome, sleep, startApp, text, waitFor, waitSel } from '../lib/harness.mjs';

let desktop;
desktopForFile((made) => (desktop = made));

const seconds = (shown) => {
  const m = /^(\d+):(\d\d)$/.exec(shown ?? '');
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
};

// Records every alarm that plays to its end, whichever way the page plays it
// (an audio element or a Web Audio source), with the clip's address.
const PLAYBACK_PROBE = `(() => {
  if (window.__alarmProbe) return true;
  const probe = (window.__alarmProbe = { ended: [] });
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    const src = this.currentSrc || this.src;
    this.addEventListener('ended', () => probe.ended.push(src), { once: true });
    return play.apply(this, arguments);
  };
  const Ctx = window.AudioContext || window.webkitAudioContext;
  if (Ctx) {
    const create = Ctx.prototype.createBufferSource;
    Ctx.prototype.createBufferSource = function () {
      const node = create.apply(this, arguments);
      node.addEventListener('ended', () => probe.ended.push(node.buffer ? 'buffer:' + node.buffer.duration.toFixed(2) : 'buffer'));
      return node;
    };
  }
  const fetchOrig = window.fetch;
  window.fetch = function (input) {
    probe.fetched = (probe.fetched || []).concat(String(input && input.url ? input.url : input));
    return fetchOrig.apply(this, arguments);
  };
  return true;
})()`;
const playedToEnd = (page) => page.evaluate('window.__alarmProbe ? window.__alarmProbe.ended.slice() : []');
const fetched = (page) => page.evaluate('window.__alarmProbe ? (window.__alarmProbe.fetched || []).slice() : []');

async function openPomodoro(main) {
  await click(main, '.sidebar [data-view=pomodoro]');
  await waitSel(main, '.pomodoro .timer-time');
}

describe('pomodoro timer', () => {
  const home = makeHome('pomodoro');
  let app;
  let main;
  let widget;
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('a one-minute work session counts down in both windows, ends with one notification and its alarm, and the break follows', async () => {
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await firstStart(main);
    await waitSel(main, '.dashboard .sidebar [data-view=pomodoro]');
    await rpc(main, 'corvane.pomodoro.set_settings', { patch: { workDuration: 1, shortBreakDuration: 1 } });
    await rpc(main, 'corvane.pomodoro.reset');
    await main.evaluate(PLAYBACK_PROBE);
    await openPomodoro(main);
    await main.invoke('corvane_widget_set_visible', { id: 'pomodoro', visible: true });
    widget = await app.page('widget-pomodoro');
    await waitFor('the widget shows the fresh session', async () => (await text(widget, '.widget-pomo-time')) === '01:00');
    await waitFor('the main window shows it too', async () => (await text(main, '.timer-time')) === '01:00');
    assert.equal(await text(widget, '.widget-pomo-btn.primary'), 'START');

    await click(main, '.control-play');
    // Each window counts on its own; both must be ticking within 2 s of each other.
    const ticking = async (page, sel) =>
      waitFor(`${page.label} counting down`, async () => {
        const s = seconds(await text(page, sel));
        return s !== null && s < 60 ? Date.now() : null;
      }, { timeout: 10000, interval: 100 });
    const [mainAt, widgetAt] = await Promise.all([ticking(main, '.timer-time'), ticking(widget, '.widget-pomo-time')]);
    assert.ok(Math.abs(mainAt - widgetAt) <= 2000, `main ${mainAt} and widget ${widgetAt} started counting together`);
    assert.equal(await text(widget, '.widget-pomo-btn.primary'), 'PAUSE');
    const mainLeft = seconds(await text(main, '.timer-time'));
    const widgetLeft = seconds(await text(widget, '.widget-pomo-time'));
    assert.ok(Math.abs(mainLeft - widgetLeft) <= 2, `main ${mainLeft}s, widget ${widgetLeft}s`);
    await main.screenshot('pomodoro-running');

    const notes = await waitFor('the session-end notification', () => {
      const n = desktop.notifications().filter((x) => String(x.summary ?? '').includes('Work session complete'));
      return n.length > 0 ? n : null;
    }, { timeout: 90000, interval: 250 });
    assert.equal(notes[0].summary, '🍅 Work session complete');
    assert.equal(notes[0].body, 'Nice job! Take a break.');
    const ended = await waitFor('the alarm played to its end', async () => {
      const e = await playedToEnd(main);
      return e.length > 0 ? e : null;
    }, { timeout: 15000 });
    assert.equal(ended.length, 1, `one alarm: ${JSON.stringify(ended)}`);
    assert.deepEqual((await fetched(main)).filter((u) => !u.startsWith('corvane://')), [], 'an alarm reaches nothing outside the program');

    await waitFor('the short break running', async () =>
      (await text(main, '.timer-mode')) === 'Short Break' && seconds(await text(main, '.timer-time')) < 60 &&
      (await text(widget, '.widget-subtitle'))?.includes('Short Break'), { timeout: 10000 });
    assert.equal(await text(main, '.session-count'), 'Sessions completed: 1');
    await sleep(1500);
    assert.equal(desktop.notifications().filter((x) => String(x.summary ?? '').includes('Work session complete')).length, 1);
  });

  test('a pause in the widget shows in the main window', async () => {
    await click(widget, '.widget-pomo-btn.primary');
    // The main window polls every 2 s; two missed polls on a busy machine are still a pause seen.
    await waitFor('the main window shows the pause', async () =>
      (await main.evaluate(`document.querySelector('.control-play')?.title`)) === 'START', { timeout: 6000, interval: 100 });
    const left = seconds(await text(main, '.timer-time'));
    await sleep(1500);
    assert.equal(seconds(await text(main, '.timer-time')), left, 'a paused timer stays');
  });

  test('a restart in the middle of a session leaves the timer stopped at its time', async () => {
    await click(widget, '.widget-pomo-btn.primary');
    await waitFor('running again', async () => (await rpc(main, 'corvane.pomodoro.get_state')).isRunning === true);
    await sleep(2200);
    const before = await rpc(main, 'corvane.pomodoro.get_state');
    await app.quit();
    app = await startApp({ desktop, home });
    main = await app.page('main');
    const state = await rpc(main, 'corvane.pomodoro.get_state');
    assert.equal(state.isRunning, false);
    assert.equal(state.mode, 'short_break');
    assert.ok(state.timeLeft <= before.timeLeft && state.timeLeft >= before.timeLeft - 3, JSON.stringify({ before, state }));
    await passWelcome(main);
    await waitSel(main, '.dashboard .sidebar [data-view=pomodoro]');
    await openPomodoro(main);
    await waitFor('the stopped time shows', async () => seconds(await text(main, '.timer-time')) === state.timeLeft);
    assert.equal(await main.evaluate(`document.querySelector('.control-play')?.title`), 'START');
    await sleep(1500);
    assert.equal(seconds(await text(main, '.timer-time')), state.timeLeft);
  });

  test('a schedule reminder plays the sound chosen on the schedule tab', async () => {
    await click(main, '.sidebar [data-view=settings]');
    await waitSel(main, '.settings-nav-row');
    await click(main, '.settings-nav-row');
    await waitSel(main, '.alarm-tabs');
    await main.evaluate(`document.querySelectorAll('.alarm-tabs button')[1].click()`);
    await waitFor('the schedule tab', async () => (await text(main, '.alarm-profile-head h3')) === 'Schedule alarm');
    await click(main, '.alarm-option[data-sound=bell]');
    await waitFor('the schedule profile stored', async () =>
      (await rpc(main, 'corvane.core.audio.get_profile', { name: 'scheduler' })).soundId === 'bell');
    assert.equal((await rpc(main, 'corvane.core.audio.get_profile', { name: 'pomodoro' })).soundId, 'classic');

    // An entry at the coming minute; the page reads the tasks at its start.
    const soon = new Date(Date.now() + 60000);
    const two = (n) => String(n).padStart(2, '0');
    const date = `${soon.getFullYear()}-${two(soon.getMonth() + 1)}-${two(soon.getDate())}`;
    await rpc(main, 'corvane.todo.create', {
      id: 'reminder-1', title: 'Stand-up', completed: false, priority: 'medium', date, type: 'schedule',
      startTime: `${two(soon.getHours())}:${two(soon.getMinutes())}`,
    });
    await main.client.Page.reload({});
    await sleep(500);
    await passWelcome(main);
    await waitSel(main, '.dashboard .sidebar [data-view=pomodoro]');
    await main.evaluate(PLAYBACK_PROBE);
    const ended = await waitFor('the reminder sound played to its end', async () => {
      const e = await playedToEnd(main);
      return e.length > 0 ? e : null;
    }, { timeout: 80000, interval: 250 });
    assert.equal(ended.length, 1);
    const clips = [...ended, ...(await fetched(main))].filter((u) => /\/(chime|dawn|bell|dingdong|ring|ton)[^/]*\.ogg/.test(u));
    assert.ok(clips.length > 0 && clips.every((u) => /\/bell[^/]*\.ogg/.test(u)), `the bell clip played: ${JSON.stringify(clips)}`);
    assert.ok(desktop.notifications().some((n) => String(n.body ?? '').includes('Stand-up')));
  });
});

const pomodoroTicks = async (page) =>
  (await rpc(page, 'corvane.core.scheduler.list')).filter((entry) => entry.id === 'corvane.pomodoro.tick');

describe('pomodoro module switched off and on again', () => {
  const home = makeHome('pomodoro-reenable');
  let app;
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('a running session is stopped at its time, and START and PAUSE each act at the first press', async () => {
    app = await startApp({ desktop, home });
    const main = await app.page('main');
    await firstStart(main);
    await waitSel(main, '.dashboard .sidebar [data-view=pomodoro]');
    await openPomodoro(main);
    await click(main, '.control-play');
    await waitFor('running', async () => (await rpc(main, 'corvane.pomodoro.get_state')).isRunning === true);
    await waitFor('a second counted', async () => (await rpc(main, 'corvane.pomodoro.get_state')).timeLeft < 1500, { timeout: 5000 });

    await main.invoke('corvane_disable_module', { id: 'corvane.pomodoro' });
    await main.invoke('corvane_enable_module', { id: 'corvane.pomodoro' });
    const stopped = await rpc(main, 'corvane.pomodoro.get_state');
    assert.equal(stopped.isRunning, false, JSON.stringify(stopped));
    assert.ok(stopped.timeLeft < 1500 && stopped.timeLeft > 1490, JSON.stringify(stopped));
    assert.deepEqual(await pomodoroTicks(main), []);
    // The page polls every 2 s.
    await waitFor('the stopped time shows with START', async () =>
      seconds(await text(main, '.timer-time')) === stopped.timeLeft &&
      (await main.evaluate(`document.querySelector('.control-play')?.title`)) === 'START', { timeout: 6000, interval: 100 });
    await sleep(1500);
    assert.equal(seconds(await text(main, '.timer-time')), stopped.timeLeft, 'a stopped timer stays');

    await click(main, '.control-play');
    await waitFor('one press runs it again', async () => (await rpc(main, 'corvane.pomodoro.get_state')).isRunning === true, { timeout: 3000 });
    await waitFor('the module counts on', async () =>
      (await rpc(main, 'corvane.pomodoro.get_state')).timeLeft < stopped.timeLeft, { timeout: 5000 });
    await click(main, '.control-play');
    await waitFor('one press pauses it', async () => (await rpc(main, 'corvane.pomodoro.get_state')).isRunning === false, { timeout: 3000 });
    assert.deepEqual(await pomodoroTicks(main), []);
  });
});

describe('pomodoro timer in hidden windows', () => {
  let app;
  after(async () => {
    if (app?.running) await app.kill();
  });

  test('a hidden window neither polls the module nor counts, and shows the timer as it is once shown again', async () => {
    app = await startApp({ desktop, home: makeHome('pomodoro-hidden') });
    const main = await app.page('main');
    await firstStart(main);
    await waitSel(main, '.today-view .today-pomodoro .today-stat');
    await main.invoke('corvane_widget_set_visible', { id: 'pomodoro', visible: true });
    const widget = await app.page('widget-pomodoro');
    await waitFor('the widget shows the timer', async () => (await text(widget, '.widget-pomo-time')) === '25:00');
    const pages = [main, widget];
    // The page's own calls, which the test's calls (straight to the bridge) are not among.
    const polls = (page) => page.evaluate(`window.__corvaneDiag.recentRpcs().filter((c) => c.method === 'corvane.pomodoro.get_state').length`);
    const clearCalls = () => Promise.all(pages.map((p) => p.evaluate('window.__corvaneDiag.clearRecent(), true')));

    await clearCalls();
    await sleep(4500);
    for (const p of pages) assert.ok((await polls(p)) >= 2, `${p.label} polls while shown`);

    await main.invoke('corvane_widget_set_visible', { id: 'pomodoro', visible: false });
    await main.invoke('plugin:window|hide', { label: 'main' });
    for (const p of pages) await waitFor(`${p.label} hidden`, () => p.evaluate(`document.visibilityState === 'hidden'`));
    await clearCalls();
    await rpc(main, 'corvane.pomodoro.start');
    await sleep(5000);
    for (const p of pages) assert.equal(await polls(p), 0, `${p.label} polled while hidden`);
    assert.equal(await text(widget, '.widget-pomo-time'), '25:00', 'a hidden widget learns nothing meanwhile');

    await main.invoke('plugin:window|show', { label: 'main' });
    await main.invoke('corvane_widget_set_visible', { id: 'pomodoro', visible: true });
    await waitFor('the widget shows the running timer', async () =>
      (await text(widget, '.widget-pomo-btn.primary')) === 'PAUSE' && seconds(await text(widget, '.widget-pomo-time')) < 1496, { timeout: 3000, interval: 100 });
    await waitFor('the today card shows it too', async () =>
      seconds(await text(main, '.today-pomodoro .today-stat')) < 1496 && (await main.evaluate(`!!document.querySelector('.today-live-dot')`)), { timeout: 3000, interval: 100 });
    await rpc(main, 'corvane.pomodoro.reset');
  });
});
