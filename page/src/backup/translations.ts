export const en = {
  settings: {
    data_management: 'Data Management',
    export_data: 'Export Data',
    export_desc: 'Save all your data (tasks, notes, diary, settings) to a file.',
    import_data: 'Import Data',
    import_desc: 'Restore your data from a previously exported file.',
    export_success: 'Backup saved.',
    backup_error: 'Backup failed: {{error}}',
    import_confirm:
      'Restore the data and settings in this backup? Current data will be backed up first and the timer will stop.',
    import_success: 'Data imported successfully! The app will reload.',
    import_unsaved: 'Some changes to a note or diary entry could not be saved yet. Restoring replaces them with the backup.',
    backup_unlock_title: 'Unlock diary',
    backup_unlock_description: 'This backup includes your diary. Enter your diary password to continue here.',
    backup_password_label: 'Diary password',
    backup_unlock_continue: 'Unlock and continue',
    backup_unlock_busy: 'Unlocking…',
    backup_unlock_failed: 'Could not unlock the diary. Please try again.',
    backup_restored_title: 'Data restored',
    backup_too_large: 'This file is larger than 256 MB and is not a CORVANE backup.',
    restart_required: 'Your data was restored. Restart CORVANE to finish: {{detail}}',
  },
  migration: {
    failed: 'Failed to import {{label}} data. Will retry on next launch.',
  },
}

export const ko = {
  settings: {
    data_management: '데이터 관리',
    export_data: '데이터 내보내기',
    export_desc: '모든 데이터(할 일, 노트, 일기, 설정)를 파일로 저장합니다.',
    import_data: '데이터 불러오기',
    import_desc: '이전에 저장한 파일에서 데이터를 복구합니다.',
    export_success: '백업 파일을 저장했습니다.',
    backup_error: '백업 처리 실패: {{error}}',
    import_confirm:
      '백업에 포함된 데이터와 설정을 복원하시겠습니까? 현재 데이터는 복원 전 자동 백업되며, 포모도로는 정지됩니다.',
    import_success: '데이터를 성공적으로 불러왔습니다! 앱을 다시 시작합니다.',
    import_unsaved: '노트나 일기의 일부 변경 내용을 아직 저장하지 못했습니다. 복원하면 백업의 내용으로 바뀝니다.',
    backup_unlock_title: '일기 잠금 해제',
    backup_unlock_description:
      '일기를 포함한 데이터를 처리하려면 잠금 해제가 필요합니다. 여기에서 일기 비밀번호를 입력해 주세요.',
    backup_password_label: '일기 비밀번호',
    backup_unlock_continue: '잠금 해제 후 계속',
    backup_unlock_busy: '잠금 해제 중…',
    backup_unlock_failed: '일기 잠금을 해제하지 못했습니다. 다시 시도해 주세요.',
    backup_restored_title: '데이터 복원 완료',
    backup_too_large: '256MB보다 큰 파일은 CORVANE 백업 파일이 아닙니다.',
    restart_required: '데이터를 복원했습니다. 마무리하려면 CORVANE을 다시 시작해 주세요: {{detail}}',
  },
  migration: {
    failed: '{{label}} 데이터 가져오기 실패. 다음 실행 시 다시 시도합니다.',
  },
}
