// What the settings view hands the parts of other features it shows. Those
// parts import these types from here, and the slot list in ./sections names
// the parts, so neither side imports the other.
import type { ComponentType } from 'react'

export type AlarmTab = 'pomodoro' | 'scheduler'

/** Asks the backup dialog for one step; resolves with the user's answer. */
export type BackupAsk = (step: 'unlock' | 'confirm-import' | 'restored') => Promise<boolean>

export interface SettingsSlots {
  /** The alarm page; replaces the main page while shown. */
  AlarmSettingsPage?: ComponentType<{ tab: AlarmTab; onTabChange: (tab: AlarmTab) => void; onBack: () => void }>
  /** Placed after the advanced section. `busy` disables both data actions while one runs. */
  DataManagementSection?: ComponentType<{ busy: boolean; setBusy: (busy: boolean) => void; askBackup: BackupAsk }>
  /** Placed after the data management section; `onOpenReport` opens the problem-report dialog. */
  SupportSection?: ComponentType<{ onOpenReport: () => void }>
  BugReportDialog?: ComponentType<{ open: boolean; onClose: () => void }>
  /**
   * The backup dialog, placed at the end of the view. It registers its asker
   * through `onReady`; a pending request is answered false when the view goes away.
   */
  BackupDialog?: ComponentType<{ onReady: (ask: BackupAsk | null) => void }>
}
