// Schedule reminders: at the start time of a scheduled entry the main window
// gives a desktop notification and the "scheduler" alarm sound.
//
// A check looks at every minute that began since the previous check (at most
// a few minutes back, so waking from sleep does not replay a day), so a timer
// that fires late or a throttled page still reminds. The next check is armed
// for the next minute boundary after every check, so the timer never drifts.
// Each reminder's notification and sound are tried on their own: one that
// fails does not silence the others. The record of reminders given outlives
// a restart of the checker (a language change), so nothing reminds twice.

import { toDateKey } from './dateKey';
import { occursOn } from './taskRules';
import { normalizeTimeText, parseTimeText } from './timeText';
import type { Task } from './taskTypes';

export const MINUTE_MS = 60_000;
/** How far back a late check still reminds. */
export const CATCH_UP_MS = 5 * MINUTE_MS;

export interface ReminderSettings {
  enabled: boolean;
  schedule: boolean;
  scheduleSound: boolean;
}

export interface ReminderRecord {
  /** date key, "-", time, "-", task id, for each reminder given */
  fired: Set<string>;
  /** instant of the last check, null before the first */
  lastCheckAt: number | null;
}

export interface ReminderDeps {
  now: () => number;
  settings: () => ReminderSettings;
  tasks: () => readonly Task[];
  translate: (key: string) => string;
  notify: (n: { title: string; body: string }) => Promise<void> | void;
  playSound: () => Promise<void> | void;
  log?: Pick<Console, 'log' | 'warn'>;
}

export function createReminderRecord(): ReminderRecord {
  return { fired: new Set(), lastCheckAt: null };
}

function timeText(d: Date): string {
  const h = d.getHours();
  const m = d.getMinutes();
  return `${h < 10 ? '0' : ''}${h}:${m < 10 ? '0' : ''}${m}`;
}

/** The start of every minute the check must look at, oldest first. */
export function minutesToCheck(lastCheckAt: number | null, now: number): number[] {
  const current = Math.floor(now / MINUTE_MS) * MINUTE_MS;
  if (lastCheckAt === null || lastCheckAt > now) return [current];
  const from = Math.max(lastCheckAt, now - CATCH_UP_MS);
  const out: number[] = [];
  for (let m = Math.floor(from / MINUTE_MS) * MINUTE_MS + MINUTE_MS; m <= current; m += MINUTE_MS) out.push(m);
  return out;
}

export function isDueAt(task: Task, dateKey: string, time: string): boolean {
  if (task.type !== 'schedule') return false;
  if (typeof task.startTime !== 'string' || parseTimeText(task.startTime) === null) return false;
  if (normalizeTimeText(task.startTime) !== time) return false;
  if (task.alarm === false) return false;
  return occursOn(task, dateKey);
}

export function reminderBody(task: Task): string {
  const start = normalizeTimeText(task.startTime, task.startTime ?? '');
  const end = typeof task.endTime === 'string' && task.endTime !== '' ? `–${normalizeTimeText(task.endTime, task.endTime)}` : '';
  return `${start}${end} · ${task.title}`;
}

export function reminderTitle(translate: (key: string) => string): string {
  const t = translate('settings.notification_schedule_fire_title');
  return `📅 ${t && t !== 'settings.notification_schedule_fire_title' ? t : 'Schedule'}`;
}

/** One check: reminds every due entry of the minutes since the last check. */
export async function checkDueSchedules(record: ReminderRecord, deps: ReminderDeps): Promise<void> {
  const log = deps.log ?? console;
  const now = deps.now();
  const minutes = minutesToCheck(record.lastCheckAt, now);
  record.lastCheckAt = now;
  const s = deps.settings();
  log.log('[Schedule check]', { enabled: s.enabled, schedule: s.schedule }, new Date(now).toLocaleTimeString());
  if (!s.enabled || (!s.schedule && !s.scheduleSound)) return;

  const tasks = deps.tasks();
  const due: { task: Task; key: string }[] = [];
  for (const m of minutes) {
    const at = new Date(m);
    const dateKey = toDateKey(at);
    const time = timeText(at);
    for (const task of tasks) {
      if (isDueAt(task, dateKey, time)) due.push({ task, key: `${dateKey}-${time}-${task.id}` });
    }
  }
  log.log(
    '[Schedule check]',
    timeText(new Date(now)),
    tasks.filter((t) => t.type === 'schedule').map((t) => ({ title: t.title, startTime: t.startTime, date: t.date })),
    due.length,
  );

  for (const { task, key } of due) {
    if (record.fired.has(key)) continue;
    record.fired.add(key);
    let notified = false;
    let sounded = false;
    if (s.schedule) {
      try {
        await deps.notify({ title: reminderTitle(deps.translate), body: reminderBody(task) });
        notified = true;
      } catch (err) {
        log.warn('Schedule notification failed:', err);
      }
    }
    if (s.scheduleSound) {
      try {
        await deps.playSound();
        sounded = true;
      } catch (err) {
        log.warn('Schedule notification failed:', err);
      }
    }
    log.log('[Schedule FIRED]', task.title, task.startTime, { notification: notified, sound: sounded });
  }
}

/** Delay from an instant to the next minute boundary (1..60000 ms). */
export function msToNextMinute(now: number): number {
  const rest = MINUTE_MS - (((now % MINUTE_MS) + MINUTE_MS) % MINUTE_MS);
  return rest === 0 ? MINUTE_MS : rest;
}

/**
 * Runs a check at once and then at every minute boundary until stopped.
 * Checks never overlap: a check that is still waiting (for the plugin to
 * load) when the next boundary comes is followed by one right after it.
 */
export function startScheduleChecker(record: ReminderRecord, deps: ReminderDeps): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const log = deps.log ?? console;

  const arm = () => {
    if (stopped) return;
    timer = setTimeout(run, msToNextMinute(deps.now()));
  };
  const run = () => {
    timer = null;
    checkDueSchedules(record, deps)
      .catch((err) => log.warn('Schedule notification failed:', err))
      .finally(arm);
  };
  run();
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
