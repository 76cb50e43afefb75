// The tasks of one day: day navigation with a mini calendar, a one-line add
// bar, ticking done for the day, in-place title editing, colours, dragging
// to reorder, and deletion with an undo snackbar.

import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../shared/components/Icon';
import { ConfirmationTitle } from '../shared/components/MenuPopover';
import { ModalDialog } from '../shared/components/ModalDialog';
import { useSettingsStore } from '../shared/settingsStore';
import { useTodayDate } from '../shared/useTodayDate';
import { addDaysToKey, dateKeyToLocalDate, daysInMonth, firstOfMonthOffset, keyFromParts, parseDateKey, weekdayOfParts } from './dateKey';
import { tasksOnDays } from './dayIndex';
import { dayRows, canReorder } from './dayList';
import { ScheduleModal } from './ScheduleModal';
import { TaskAddBar } from './TaskAddBar';
import { TaskItems, TaskRow, type RowActions, type RowText } from './TaskRows';
import { taskStore, useTaskStore } from './taskStore';
import type { Task } from './taskTypes';
import './tasks.css';

const UNDO_MS = 5000;
const KO_WEEKDAYS = ['일', '월', '화', '수', '목', '금', '토'];
const EN_WEEKDAYS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];

function useOutsidePress(active: boolean, ref: RefObject<HTMLElement | null>, onOutside: () => void) {
  const cb = useRef(onOutside);
  cb.current = onOutside;
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) cb.current();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [active, ref]);
}

function MiniCalendar({
  selected,
  today,
  tasks,
  weekStart,
  onPick,
}: {
  selected: string;
  today: string;
  tasks: readonly Task[];
  weekStart: number;
  onPick: (key: string, close: boolean) => void;
}) {
  const { i18n } = useTranslation();
  const ko = i18n.language === 'ko';
  const p = parseDateKey(selected) ?? parseDateKey(today)!;
  const locale = ko ? 'ko-KR' : 'en-US';
  const title = dateKeyToLocalDate(keyFromParts(p.year, p.month, 1)).toLocaleDateString(locale, { month: 'long', year: 'numeric' });
  const letters = ko ? KO_WEEKDAYS : EN_WEEKDAYS;
  const heads = [...letters.slice(weekStart), ...letters.slice(0, weekStart)];
  const lead = (weekdayOfParts(p.year, p.month, 1) - weekStart + 7) % 7;
  const keys = Array.from({ length: daysInMonth(p.year, p.month) }, (_, i) => keyFromParts(p.year, p.month, i + 1));
  const onDays = tasksOnDays(tasks, keys);
  const month = (d: number) => {
    const m = firstOfMonthOffset(p.year, p.month - 1, d);
    onPick(keyFromParts(m.year, m.month0 + 1, 1), false);
  };
  return (
    <div className="mini-calendar">
      <div className="cal-header">
        <button type="button" className="cal-nav" aria-label="previous month" onClick={() => month(-1)}>
          <Icon name="chevronLeft" size={15} />
        </button>
        <span className="cal-month-label">{title}</span>
        <button type="button" className="cal-nav" aria-label="next month" onClick={() => month(1)}>
          <Icon name="chevronRight" size={15} />
        </button>
      </div>
      <div className="cal-weekdays">
        {heads.map((h) => (
          <span key={h} className="cal-weekday">
            {h}
          </span>
        ))}
      </div>
      <div className="cal-grid">
        {Array.from({ length: lead }, (_, i) => (
          <span key={`e${i}`} className="cal-cell cal-blank" />
        ))}
        {keys.map((key, i) => {
          const has = onDays[i].length > 0;
          return (
            <button
              key={key}
              type="button"
              className={`cal-cell h-num${key === selected ? ' selected' : ''}${key === today ? ' today' : ''}${has ? ' has-tasks' : ''}`}
              onClick={() => onPick(key, true)}
            >
              {i + 1}
            </button>
          );
        })}
      </div>
    </div>
  );
}

export interface TasksViewProps {
  initialDate?: string;
}

export function TasksView({ initialDate }: TasksViewProps) {
  const { t, i18n } = useTranslation();
  const ko = i18n.language === 'ko';
  const today = useTodayDate();
  const tasks = useTaskStore((s) => s.tasks);
  const prefix = useSettingsStore((s) => s.todoList.prefix);
  const weekStart = useSettingsStore((s) => (s.calendar.weekStart === 1 ? 1 : 0));
  const notif = useSettingsStore((s) => s.notifications);
  const setTodoList = useSettingsStore((s) => s.setTodoListSettings);
  const setNotif = useSettingsStore((s) => s.setNotificationSettings);

  const [selected, setSelected] = useState(() => (initialDate && initialDate !== '' ? initialDate : today));
  const [prevToday, setPrevToday] = useState(today);
  const [panel, setPanel] = useState(false);
  const [miniOpen, setMiniOpen] = useState(false);
  const [colorMenu, setColorMenu] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<Task | null>(null);
  const [snack, setSnack] = useState(false);
  const snackTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const [editor, setEditor] = useState<{ open: boolean; taskId: string | null }>({ open: false, taskId: null });
  const dateWrap = useRef<HTMLDivElement>(null);
  const colorWrap = useRef<HTMLDivElement>(null);

  // At midnight a view that showed today follows to the new today.
  if (today !== prevToday) {
    if (selected === prevToday) setSelected(today);
    setPrevToday(today);
  }

  useOutsidePress(miniOpen, dateWrap, () => setMiniOpen(false));
  useOutsidePress(colorMenu !== null, colorWrap, () => setColorMenu(null));
  useEffect(() => () => {
    if (snackTimer.current) clearTimeout(snackTimer.current);
  }, []);

  const rows = useMemo(() => dayRows(tasks, selected), [tasks, selected]);
  const open = rows.filter((r) => !r.task.completed).length;
  const done = rows.length - open;

  const locale = ko ? 'ko-KR' : 'en-US';
  const dateText = dateKeyToLocalDate(selected).toLocaleDateString(locale, { month: 'short', day: 'numeric', weekday: 'short' });
  const dateLabel =
    selected === today ? `${t('tasks.today')} · ${dateText}` : selected === addDaysToKey(today, -1) ? `${t('tasks.yesterday')} · ${dateText}` : dateText;

  const openNewSchedule = useCallback(() => setEditor({ open: true, taskId: null }), []);

  const confirmDelete = () => {
    if (!pendingDelete) return;
    void taskStore.getState().deleteTask(pendingDelete.id);
    setPendingDelete(null);
    setSnack(true);
    if (snackTimer.current) clearTimeout(snackTimer.current);
    snackTimer.current = setTimeout(() => setSnack(false), UNDO_MS);
  };
  const undo = () => {
    void taskStore.getState().undoDelete();
    setSnack(false);
    if (snackTimer.current) clearTimeout(snackTimer.current);
    snackTimer.current = null;
  };

  // The rows' actions read the view's latest state through this, so the one
  // object given to every row stays the same and a row is drawn again only
  // when its own props change.
  const latest = useRef({ rows, dragging, selected });
  latest.current = { rows, dragging, selected };
  const rowActions = useMemo<RowActions>(
    () => ({
      startEditing: (taskId) => setEditing(taskId),
      commitTitle: (task, text) => {
        setEditing(null);
        if (text === null) return;
        const title = text.trim();
        if (title !== '') void taskStore.getState().updateTask(task.id, { title });
      },
      toggleMenu: (taskId) => setColorMenu((c) => (c === taskId ? null : taskId)),
      closeMenu: () => setColorMenu(null),
      openEditor: (taskId) => setEditor({ open: true, taskId }),
      askDelete: (task) => setPendingDelete(task),
      dragStart: (taskId) => setDragging(taskId),
      dragOver: (taskId) => setOver(taskId),
      dragLeave: (taskId) => setOver((o) => (o === taskId ? null : o)),
      drop: (target) => {
        const { rows: shown, dragging: moved, selected: day } = latest.current;
        const from = shown.find((r) => r.task.id === moved);
        setDragging(null);
        setOver(null);
        if (!from || from.task.id === target.task.id || !canReorder(from) || !canReorder(target)) return;
        void taskStore.getState().reorderTasks(day, from.datedIndex!, target.datedIndex!);
      },
      dragEnd: () => {
        setDragging(null);
        setOver(null);
      },
    }),
    [],
  );

  const editorTask = editor.taskId ? tasks.find((x) => x.id === editor.taskId) ?? null : null;
  const emptyTitle = t('tasks.empty_title');
  // The texts every row shows alike, looked up once for the list instead of
  // once a row: a day of a long list has a couple of hundred rows.
  const rowText = useMemo<RowText>(
    () => ({
      doubleClickToEdit: t('tasks.double_click_to_edit'),
      selectColor: t('tasks.select_color'),
      noColor: t('tasks.no_color'),
      edit: t('common.edit'),
      delete: t('common.delete'),
      titleTooLong: t('tasks.title_too_long'),
    }),
    [t],
  );

  return (
    <div className="main task-list">
      <div className="toolbar">
        <h1>{t('tasks.title')}</h1>
        <span className="task-counts">{t('tasks.open_done', { open, done })}</span>
        <div className="spacer" />
        <button
          type="button"
          className={`ctl todo-settings-btn${panel ? ' active' : ''}`}
          title={t('tasks.list_settings')}
          aria-label={t('tasks.list_settings')}
          onClick={() => setPanel((p) => !p)}
        >
          <Icon name="settings" size={17} />
        </button>
      </div>
      <div className="view scroll">
        <div className="task-col">
          <div className="task-date-nav">
            <button type="button" className="ctl" aria-label="previous day" onClick={() => setSelected((s) => addDaysToKey(s, -1))}>
              <Icon name="chevronLeft" size={17} />
            </button>
            <div className="current-date-wrap" ref={dateWrap}>
              <button type="button" className="current-date" onClick={() => setMiniOpen((o) => !o)}>
                {dateLabel}
              </button>
              {miniOpen && (
                <MiniCalendar
                  selected={selected}
                  today={today}
                  tasks={tasks}
                  weekStart={weekStart}
                  onPick={(key, close) => {
                    setSelected(key);
                    if (close) setMiniOpen(false);
                  }}
                />
              )}
            </div>
            <button type="button" className="ctl" aria-label="next day" onClick={() => setSelected((s) => addDaysToKey(s, 1))}>
              <Icon name="chevronRight" size={17} />
            </button>
            {selected !== today && (
              <button type="button" className="today-btn" onClick={() => setSelected(today)}>
                {t('tasks.go_to_today')}
              </button>
            )}
          </div>

          {panel && (
            <div className="task-settings-panel card card-pad">
              <div className="task-settings-row">
                <span className="eyebrow">{t('tasks.prefix_label')}</span>
                <div className="seg">
                  {(
                    [
                      ['none', t('tasks.prefix_none')],
                      ['number', '1.2.3.'],
                      ['bullet', '•'],
                    ] as const
                  ).map(([v, label]) => (
                    <button key={v} type="button" className={prefix === v ? 'on' : ''} onClick={() => setTodoList({ prefix: v })}>
                      {label}
                    </button>
                  ))}
                </div>
              </div>
              <div className="task-settings-row">
                <span className="eyebrow">{t('tasks.schedule_label')}</span>
                <div className="settings-toggle-item" title={notif.enabled ? undefined : t('tasks.schedule_master_off_hint')}>
                  <span>{t('tasks.schedule_notify')}</span>
                  <button
                    type="button"
                    role="switch"
                    aria-checked={notif.schedule}
                    disabled={!notif.enabled}
                    className={`task-switch${notif.schedule ? ' on' : ''}`}
                    onClick={() => setNotif({ schedule: !notif.schedule })}
                  />
                </div>
                <div className="settings-toggle-item">
                  <span>{t('tasks.schedule_sound')}</span>
                  <button
                    type="button"
                    role="switch"
                    aria-checked={notif.scheduleSound}
                    disabled={!notif.enabled}
                    className={`task-switch${notif.scheduleSound ? ' on' : ''}`}
                    onClick={() => setNotif({ scheduleSound: !notif.scheduleSound })}
                  />
                </div>
                {notif.scheduleSound && notif.enabled && (
                  <div className="task-settings-row">
                    <span>{t('tasks.schedule_sound_pick')}</span>
                    <span className="schedule-sound-moved-hint">{t('tasks.schedule_sound_moved')}</span>
                  </div>
                )}
              </div>
            </div>
          )}

          <TaskAddBar date={selected} onSchedule={openNewSchedule} />

          {rows.length === 0 ? (
            <div className="task-empty-state empty">
              <div className="ring">
                <Icon name="todo" size={24} />
              </div>
              <h3>{emptyTitle === '' ? '평온한 하루의 시작' : emptyTitle}</h3>
              <p>{t('tasks.empty')}</p>
            </div>
          ) : (
            <TaskItems rows={rows} keep={[editing, colorMenu, dragging]}>
              {(row, position) => (
                <TaskRow
                  key={row.task.id}
                  row={row}
                  position={position}
                  count={rows.length}
                  selected={selected}
                  prefix={prefix}
                  editing={editing === row.task.id}
                  menuOpen={colorMenu === row.task.id}
                  dragOver={over === row.task.id}
                  dragActive={dragging !== null}
                  text={rowText}
                  t={t}
                  colorWrap={colorWrap}
                  act={rowActions}
                />
              )}
            </TaskItems>
          )}
        </div>
      </div>

      {pendingDelete && (
        <ModalDialog className="task-modal" onCancel={() => setPendingDelete(null)}>
          <h3>{t('tasks.confirm_delete')}</h3>
          <ConfirmationTitle>{pendingDelete.title}</ConfirmationTitle>
          <div className="modal-actions">
            <button type="button" className="btn btn-soft btn-cancel" data-autofocus onClick={() => setPendingDelete(null)}>
              {t('common.cancel')}
            </button>
            <button type="button" className="btn btn-delete" onClick={confirmDelete}>
              {t('common.delete')}
            </button>
          </div>
        </ModalDialog>
      )}

      {snack && (
        <div className="undo-snackbar card" role="status">
          <span>{t('tasks.task_deleted')}</span>
          <button type="button" className="undo-btn" onClick={undo}>
            {t('tasks.undo')}
          </button>
        </div>
      )}

      {editor.open && (
        <ScheduleModal date={selected} task={editorTask} onClose={() => setEditor({ open: false, taskId: null })} />
      )}
    </div>
  );
}

