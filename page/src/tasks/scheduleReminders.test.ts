import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  checkDueSchedules,
  createReminderRecord,
  startScheduleChecker,
  type ReminderDeps,
  type ReminderSettings,
} from './scheduleReminders';
import type { Task } from './taskTypes';

const at = (h: number, m: number, s = 0, ms = 0, day = 7) => new Date(2025, 2, day, h, m, s, ms).getTime();

const sched = (id: string, startTime: string, extra: Partial<Task> = {}): Task => ({
  id,
  title: `T${id}`,
  completed: false,
  priority: 'medium',
  date: '2025-03-07',
  type: 'schedule',
  startTime,
  ...extra,
});

function setup(tasks: Task[], settings: Partial<ReminderSettings> = {}, lang: 'en' | 'ko' = 'en') {
  const notes: { title: string; body: string; at: number }[] = [];
  const sounds: number[] = [];
  const checks: number[] = [];
  const deps: ReminderDeps = {
    now: () => Date.now(),
    settings: () => {
      checks.push(Date.now());
      return { enabled: true, schedule: true, scheduleSound: true, ...settings };
    },
    tasks: () => tasks,
    translate: (k) =>
      k === 'settings.notification_schedule_fire_title' ? (lang === 'en' ? 'Schedule starting' : '스케줄 시작') : k,
    notify: (n) => {
      notes.push({ ...n, at: Date.now() });
    },
    playSound: () => {
      sounds.push(Date.now());
    },
    log: { log: () => {}, warn: () => {} },
  };
  return { deps, notes, sounds, checks };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('schedule checker timing', () => {
  it('checks at once, then on every minute boundary, reminding each due entry once', async () => {
    vi.setSystemTime(at(9, 29, 59, 500));
    const h = setup([
      sched('1', '09:30', { alarm: true, endTime: '10:00', title: 'Team sync' }),
      sched('off', '09:30', { alarm: false }),
      sched('todo', '09:30', { type: 'todo' }),
      sched('done', '09:31', { completed: true }),
      sched('old', '9:32'), // one-digit hour from older data
      sched('other-day', '09:30', { date: '2025-03-06' }),
      sched('weekly', '09:30', { date: '2025-02-28', recurrence: { pattern: 'weekly' } }),
    ]);
    const stop = startScheduleChecker(createReminderRecord(), h.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.notes).toEqual([]);
    await vi.advanceTimersByTimeAsync(150_000);
    stop();
    expect(h.checks).toEqual([at(9, 29, 59, 500), at(9, 30), at(9, 31), at(9, 32)]);
    expect(h.notes.map((n) => [n.body, n.at])).toEqual([
      ['09:30–10:00 · Team sync', at(9, 30)],
      ['09:30 · Tweekly', at(9, 30)],
      ['09:31 · Tdone', at(9, 31)],
      ['09:32 · Told', at(9, 32)],
    ]);
    expect(h.notes[0].title).toBe('📅 Schedule starting');
    expect(h.sounds).toHaveLength(4);
  });

  it('a late check reminds the minutes it missed, but no further back than five minutes', async () => {
    vi.setSystemTime(at(9, 24, 10));
    const h = setup([sched('a', '09:25'), sched('b', '09:27'), sched('c', '09:31'), sched('d', '09:34')]);
    const stop = startScheduleChecker(createReminderRecord(), h.deps);
    await vi.advanceTimersByTimeAsync(0);
    // The page is suspended: the clock runs on while no timer fires.
    vi.setSystemTime(at(9, 33, 30));
    await vi.advanceTimersByTimeAsync(50_000); // the 09:25 timer finally fires at 09:34:20
    expect(h.notes.map((n) => n.body.slice(0, 5))).toEqual(['09:31', '09:34']);
    // and the next check is back on a minute boundary
    h.checks.length = 0;
    await vi.advanceTimersByTimeAsync(40_000);
    expect(h.checks).toEqual([at(9, 35)]);
    stop();
  });

  it('keeps what it reminded across a restart for a language change', async () => {
    vi.setSystemTime(at(9, 30, 5));
    const record = createReminderRecord();
    const en = setup([sched('a', '09:30'), sched('b', '09:31')], {}, 'en');
    let stop = startScheduleChecker(record, en.deps);
    await vi.advanceTimersByTimeAsync(10_000);
    stop();
    const ko = setup([sched('a', '09:30'), sched('b', '09:31')], {}, 'ko');
    stop = startScheduleChecker(record, ko.deps);
    await vi.advanceTimersByTimeAsync(60_000);
    stop();
    expect(en.notes.map((n) => n.body)).toEqual(['09:30 · Ta']);
    expect(ko.notes.map((n) => [n.title, n.body])).toEqual([['📅 스케줄 시작', '09:31 · Tb']]);
  });

  it('stops arming after stop', async () => {
    vi.setSystemTime(at(9, 0, 30));
    const h = setup([]);
    startScheduleChecker(createReminderRecord(), h.deps)();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(h.checks).toHaveLength(1);
  });
});

describe('schedule check outputs', () => {
  it('one failing notification or sound does not silence the others', async () => {
    vi.setSystemTime(at(9, 30, 1));
    const h = setup([sched('1', '09:30'), sched('2', '09:30'), sched('3', '09:30')]);
    const notified: string[] = [];
    const sounded: number[] = [];
    h.deps.notify = (n) => {
      if (n.body.endsWith('T2')) throw new Error('toast refused');
      notified.push(n.body);
    };
    let k = 0;
    h.deps.playSound = async () => {
      if (++k === 1) throw new Error('audio device gone');
      sounded.push(k);
    };
    await checkDueSchedules(createReminderRecord(), h.deps);
    expect(notified).toEqual(['09:30 · T1', '09:30 · T3']);
    expect(sounded).toEqual([2, 3]);
  });

  it.each([
    { name: 'master switch off', s: { enabled: false }, notes: 0, sounds: 0 },
    { name: 'notification off, sound on', s: { schedule: false }, notes: 0, sounds: 1 },
    { name: 'sound off', s: { scheduleSound: false }, notes: 1, sounds: 0 },
    { name: 'both off', s: { schedule: false, scheduleSound: false }, notes: 0, sounds: 0 },
  ])('settings: $name', async ({ s, notes, sounds }) => {
    vi.setSystemTime(at(9, 30, 1));
    const h = setup([sched('1', '09:30')], s);
    await checkDueSchedules(createReminderRecord(), h.deps);
    expect(h.notes).toHaveLength(notes);
    expect(h.sounds).toHaveLength(sounds);
  });

  it('the title falls back to "Schedule" when the translation is empty', async () => {
    vi.setSystemTime(at(9, 30, 1));
    const h = setup([sched('1', '09:30')]);
    h.deps.translate = () => '';
    await checkDueSchedules(createReminderRecord(), h.deps);
    expect(h.notes[0].title).toBe('📅 Schedule');
  });
});
