// Texts of the goals; no view shows them yet.
export const en = {
  goals: {
    title: 'Goals',
    add: 'Add',
    title_placeholder: 'Goal title',
    empty: 'No goals yet.\nAdd your first with +.',
    done: 'Done',
    toggle: 'Toggle goal complete',
  },
}

export const ko = {
  goals: {
    title: '목표',
    add: '추가',
    title_placeholder: '목표 제목',
    empty: '아직 목표가 없어요.\n+ 로 첫 목표를 추가하세요.',
    done: '완료',
    toggle: '목표 완료 토글',
  },
}
