// The main window's dashboard hosts the schedule reminders while it is
// mounted. One record of reminders given lives as long as the page, so a
// restart of the checker for a new translation function reminds nothing twice.

import { useEffect } from 'react';
import { sendNotification } from '../platform';
import { useSettingsStore } from '../shared/settingsStore';
import { taskStore } from './taskStore';
import { createReminderRecord, startScheduleChecker, type ReminderRecord } from './scheduleReminders';

type SoundPlayer = () => Promise<void> | void;

let playScheduleSound: SoundPlayer = () => {};

/** The alarm player registers how the "scheduler" profile's sound is played. */
export function setScheduleSoundPlayer(player: SoundPlayer): void {
  playScheduleSound = player;
}

const pageRecord: ReminderRecord = createReminderRecord();

export function startPageScheduleReminders(translate: (key: string) => string, record: ReminderRecord = pageRecord): () => void {
  return startScheduleChecker(record, {
    now: () => Date.now(),
    settings: () => {
      const n = useSettingsStore.getState().notifications;
      return { enabled: n.enabled !== false, schedule: n.schedule !== false, scheduleSound: n.scheduleSound !== false };
    },
    tasks: () => taskStore.getState().tasks,
    translate,
    notify: (n) => sendNotification(n),
    playSound: () => playScheduleSound(),
  });
}

/** Runs the reminders while the calling component is mounted. */
export function useScheduleReminders(translate: (key: string) => string): void {
  useEffect(() => startPageScheduleReminders(translate), [translate]);
}
