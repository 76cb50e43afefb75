// The today view's pomodoro card comes with the pomodoro timer; it plugs in
// here and shows under the schedule card.
//
//   import { TodayPomodoroCard } from '../pomodoro/TodayPomodoroCard'
//   export const todaySlots: TodaySlots = { PomodoroCard: TodayPomodoroCard }
import type { ComponentType } from 'react';
import type { ViewId } from '../app/viewIds';
import { TodayPomodoroCard } from '../pomodoro/TodayPomodoroCard';

export interface TodaySlots {
  PomodoroCard?: ComponentType<{ onNav: (view: ViewId) => void }>;
}

export const todaySlots: TodaySlots = { PomodoroCard: TodayPomodoroCard };
