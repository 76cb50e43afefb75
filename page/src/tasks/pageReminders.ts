// The schedule reminders as the main window's dashboard hosts them: the
// record of reminders given, one check, and the minute-aligned checker.

import { sendNotification } from '../platform';
import { useSettingsStore } from '../shared/settingsStore';
import { taskStore } from './taskStore';
import { DEFAULT_PROFILE, playAlarm } from '../alarm/playAlarm';
import {
  checkDueSchedules,
  createReminderRecord,
  startScheduleChecker,
  type ReminderDeps,
  type ReminderRecord,
} from './scheduleReminders';

type SoundPlayer = () => Promise<void> | void;
type Translate = (key: string) => string;

// Until a stored "scheduler" profile is loaded, the reminder plays the default one.
let playScheduleSound: SoundPlayer = () => playAlarm(DEFAULT_PROFILE);

/** The alarm player registers how the "scheduler" profile's sound is played. */
export function setScheduleSoundPlayer(player: SoundPlayer): void {
  playScheduleSound = player;
}

function pageDeps(translate: Translate): ReminderDeps {
  return {
    now: () => Date.now(),
    settings: () => {
      const n = useSettingsStore.getState().notifications;
      return { enabled: n.enabled !== false, schedule: n.schedule !== false, scheduleSound: n.scheduleSound !== false };
    },
    tasks: () => taskStore.getState().tasks,
    translate,
    notify: (n) => sendNotification(n),
    playSound: () => playScheduleSound(),
  };
}

export function createScheduleRecord(): ReminderRecord {
  return createReminderRecord();
}

function asRecord(record: unknown): ReminderRecord {
  const r = record as Partial<ReminderRecord> | null;
  return r && r.fired instanceof Set ? (r as ReminderRecord) : createReminderRecord();
}

/** One check of the current minute and any missed since the last; never throws. */
export async function runScheduleCheck(record: unknown, translate: Translate): Promise<void> {
  try {
    await checkDueSchedules(asRecord(record), pageDeps(translate));
  } catch (err) {
    console.warn('Schedule notification failed:', err);
  }
}

export function startPageScheduleReminders(translate: Translate, record: ReminderRecord): () => void {
  return startScheduleChecker(record, pageDeps(translate));
}
