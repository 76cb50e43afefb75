// Slots of the settings view for the parts of other features. A slot left
// empty is simply not shown. The parts take their types from ./sectionTypes.
//
// To plug in: import your component and set it below, e.g.
//   import { DataManagementSection } from '../backup/DataManagementSection'
//   export const settingsSlots: SettingsSlots = { ..., DataManagementSection }
import { AlarmSettingsPage } from '../alarm/AlarmSettingsPage'
import { BackupDialogSlot } from '../backup/BackupDialog'
import { DataManagementSection } from '../backup/DataManagementSection'
import { BugReportDialog, SupportSection } from '../support/BugReportDialog'
import type { SettingsSlots } from './sectionTypes'

export const settingsSlots: SettingsSlots = {
  AlarmSettingsPage,
  DataManagementSection,
  SupportSection,
  BugReportDialog,
  BackupDialog: BackupDialogSlot,
}
