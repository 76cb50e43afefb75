// Texts of the month calendar, its sources and the date picker.

export const en = {
  calendar: {
    weekdays: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'],
    months: ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'],
    today: 'Today',
    settings: 'Calendar settings',
    week_start: 'Week starts on',
    show_items: 'Show',
    hide_completed: 'Hide completed',
    max_per_cell: 'Per day',
    max_all: 'All',
    no_tasks_for_day: 'No tasks on this day yet.',
    open_in_tasks: 'Open in Tasks',
    source_schedule: 'Schedules',
    source_recurring: 'Repeating',
    source_todo: 'Tasks',
    no_date: 'Pick a date',
    pick_date: 'Pick a date',
    prev_month: 'Previous month',
    next_month: 'Next month',
  },
};

export const ko = {
  calendar: {
    title: '캘린더',
    weekdays: ['일', '월', '화', '수', '목', '금', '토'],
    months: ['1월', '2월', '3월', '4월', '5월', '6월', '7월', '8월', '9월', '10월', '11월', '12월'],
    today: '오늘',
    settings: '캘린더 설정',
    week_start: '주 시작 요일',
    show_items: '표시할 항목',
    hide_completed: '완료한 항목 숨기기',
    max_per_cell: '한 칸에 표시',
    max_all: '전부',
    no_tasks_for_day: '이 날짜에는 아직 할 일이 없어요.',
    open_in_tasks: '태스크에서 열기',
    source_schedule: '일정',
    source_recurring: '반복 일정',
    source_todo: '할 일',
    no_date: '날짜 선택',
    pick_date: '날짜 선택',
    prev_month: '이전 달',
    next_month: '다음 달',
  },
};
