// Texts of the shared month picker.
export const en = {
  calendar: {
    pick_month: 'Pick year and month',
    year: 'Year',
    prev_year: 'Previous year',
    next_year: 'Next year',
  },
}

export const ko = {
  calendar: {
    pick_month: '연도와 월 선택',
    year: '연도',
    prev_year: '이전 해',
    next_year: '다음 해',
  },
}
