// The tasks of one day: day navigation with a mini calendar, a one-line add
// bar, ticking done for the day, in-place title editing, colours, dragging
// to reorder, and deletion with an undo snackbar.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../shared/components/Icon';
import { ConfirmationTitle } from '../shared/components/MenuPopover';
import { ModalDialog } from '../shared/components/ModalDialog';
import { useSettingsStore } from '../shared/settingsStore';
import { useTodayDate } from '../shared/useTodayDate';
import { addDaysToKey, dateKeyToLocalDate, daysInMonth, firstOfMonthOffset, keyFromParts, parseDateKey, weekdayOfParts } from './dateKey';
import { dayRows, canReorder, type DayRow } from './dayList';
import { ScheduleModal } from './ScheduleModal';
import { TaskAddBar } from './TaskAddBar';
import { isDoneOn, occursOn, paletteColorPatch, taskDisplayColor, taskPalette, taskTemplates, templateColorPatch } from './taskRules';
import { taskStore, useTaskStore } from './taskStore';
import type { Task } from './taskTypes';
import { isComposing } from './usePopover';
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

function shownTitle(task: Task, t: (k: string, o?: Record<string, unknown>) => string): string {
  return task.i18nKey ? t(`seed.tasks.${task.i18nKey}.title`, { defaultValue: task.title }) : task.title;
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
  const days = daysInMonth(p.year, p.month);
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
        {Array.from({ length: days }, (_, i) => {
          const key = keyFromParts(p.year, p.month, i + 1);
          const has = tasks.some((t) => occursOn(t, key));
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

function TitleEditor({ initial, onDone }: { initial: string; onDone: (text: string | null) => void }) {
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLTextAreaElement>(null);
  const finished = useRef(false);
  const finish = (v: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(v);
  };
  const fit = () => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight + el.offsetHeight - el.clientHeight}px`;
  };
  useLayoutEffect(fit, [text]);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
    const el = ref.current;
    const ro = typeof ResizeObserver !== 'undefined' && el ? new ResizeObserver(fit) : null;
    if (ro && el) ro.observe(el);
    void document.fonts?.ready.then(fit);
    return () => ro?.disconnect();
  }, []);
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isComposing(e)) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(text);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      finish(null);
    }
  };
  return (
    <textarea
      ref={ref}
      className="task-title-edit"
      rows={1}
      value={text}
      onChange={(e) => setText(e.target.value.replace(/[\r\n]+/g, ''))}
      onKeyDown={onKey}
      onBlur={() => finish(text)}
    />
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

  const onDrop = (e: DragEvent, target: DayRow) => {
    e.preventDefault();
    const from = rows.find((r) => r.task.id === dragging);
    setDragging(null);
    setOver(null);
    if (!from || from.task.id === target.task.id || !canReorder(from) || !canReorder(target)) return;
    void taskStore.getState().reorderTasks(selected, from.datedIndex!, target.datedIndex!);
  };

  const commitTitle = (task: Task, text: string | null) => {
    setEditing(null);
    if (text === null) return;
    const title = text.trim();
    if (title !== '') void taskStore.getState().updateTask(task.id, { title });
  };

  const editorTask = editor.taskId ? tasks.find((x) => x.id === editor.taskId) ?? null : null;
  const emptyTitle = t('tasks.empty_title');
  // The texts every row shows alike, looked up once for the list instead of
  // once a row: a day of a long list has a couple of hundred rows.
  const rowText = {
    doubleClickToEdit: t('tasks.double_click_to_edit'),
    selectColor: t('tasks.select_color'),
    noColor: t('tasks.no_color'),
    edit: t('common.edit'),
    delete: t('common.delete'),
  };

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
            <div className="task-items">
              {rows.map((row) => {
                const task = row.task;
                const color = taskDisplayColor(task);
                const movable = canReorder(row) && editing !== task.id;
                const doneToday = isDoneOn(task, selected);
                return (
                  <div
                    key={task.id}
                    className={`task task-item${task.completed ? ' completed' : ''}${task.type === 'schedule' ? ' is-schedule' : ''}${over === task.id ? ' drag-over' : ''}${canReorder(row) ? '' : ' fixed'}${colorMenu === task.id ? ' menu-open' : ''}`}
                    style={{ borderLeftColor: color, background: task.bgColor ?? undefined, color: task.textColor ?? undefined }}
                    draggable={movable}
                    onDragStart={(e) => {
                      if (!movable) return e.preventDefault();
                      e.dataTransfer.effectAllowed = 'move';
                      e.dataTransfer.setData('text/plain', task.id);
                      setDragging(task.id);
                    }}
                    onDragOver={(e) => {
                      if (!dragging || !canReorder(row)) return;
                      e.preventDefault();
                      e.dataTransfer.dropEffect = 'move';
                      if (over !== task.id) setOver(task.id);
                    }}
                    onDragLeave={() => over === task.id && setOver(null)}
                    onDrop={(e) => onDrop(e, row)}
                    onDragEnd={() => {
                      setDragging(null);
                      setOver(null);
                    }}
                  >
                    <span className="drag-handle" title="Drag to reorder">
                      <Icon name="dots" size={15} />
                    </span>
                    <button
                      type="button"
                      className={`check task-checkbox${doneToday ? ' on' : ''}`}
                      aria-pressed={doneToday}
                      onClick={() => void taskStore.getState().toggleTask(task.id, selected)}
                    >
                      {doneToday && <Icon name="check" size={12} stroke={2.6} />}
                    </button>
                    {prefix !== 'none' && <span className="task-prefix">{prefix === 'number' ? `${row.number}.` : '•'}</span>}
                    <div className="task-text">
                      {editing === task.id ? (
                        <TitleEditor initial={shownTitle(task, t)} onDone={(text) => commitTitle(task, text)} />
                      ) : (
                        <div className="task-title" title={rowText.doubleClickToEdit} onDoubleClick={() => setEditing(task.id)}>
                          {task.type === 'schedule' && task.startTime && (
                            <span className="task-time-pill">
                              <Icon name="clock" size={11} />
                              {task.startTime}
                              {task.endTime ? `–${task.endTime}` : ''}
                            </span>
                          )}
                          {shownTitle(task, t)}
                          {task.recurrence && (
                            <span className="task-recurrence-badge" title={t(`tasks.repeat_${task.recurrence.pattern}`)}>
                              <Icon name="repeat" size={12} />
                            </span>
                          )}
                        </div>
                      )}
                      {(task.i18nKey || task.description) && (
                        <div className="task-description">
                          {task.i18nKey ? t(`seed.tasks.${task.i18nKey}.description`, { defaultValue: task.description ?? '' }) : task.description}
                        </div>
                      )}
                    </div>
                    <div className="task-actions">
                      <div className="color-picker-wrapper" ref={colorMenu === task.id ? colorWrap : undefined}>
                        <button
                          type="button"
                          className="task-color-dot task-act"
                          title={rowText.selectColor}
                          aria-label={rowText.selectColor}
                          style={{ background: color ?? 'var(--ink-4)' }}
                          onClick={() => setColorMenu((c) => (c === task.id ? null : task.id))}
                        />
                        {colorMenu === task.id && (
                          <div className="color-palette">
                            {taskPalette.map((p) => (
                              <button
                                key={p.id}
                                type="button"
                                className={`color-swatch${task.color === p.value ? ' active' : ''}`}
                                style={{ background: p.value }}
                                aria-label={p.id}
                                onClick={() => {
                                  void taskStore.getState().updateTask(task.id, paletteColorPatch(p.value));
                                  setColorMenu(null);
                                }}
                              />
                            ))}
                            <button
                              type="button"
                              className={`color-swatch no-color${color ? '' : ' active'}`}
                              title={rowText.noColor}
                              onClick={() => {
                                void taskStore.getState().updateTask(task.id, paletteColorPatch(null));
                                setColorMenu(null);
                              }}
                            >
                              <Icon name="x" size={10} stroke={2} />
                            </button>
                            <div className="color-divider" />
                            {taskTemplates.map((tpl) => (
                              <button
                                key={tpl.id}
                                type="button"
                                className={`template-row${task.templateId === tpl.id ? ' active' : ''}`}
                                style={{ borderLeftColor: tpl.borderColor, background: tpl.bgColor ?? undefined }}
                                onClick={() => {
                                  void taskStore.getState().updateTask(task.id, templateColorPatch(tpl));
                                  setColorMenu(null);
                                }}
                              >
                                <span className="template-icon">{tpl.icon}</span>
                                <span className="template-label" style={{ color: tpl.textColor ?? undefined }}>
                                  {t(`tasks.template_${tpl.label}`)}
                                </span>
                              </button>
                            ))}
                          </div>
                        )}
                      </div>
                      <button
                        type="button"
                        className="task-edit task-act"
                        title={rowText.edit}
                        aria-label={rowText.edit}
                        onClick={() =>
                          task.type === 'schedule' || task.recurrence ? setEditor({ open: true, taskId: task.id }) : setEditing(task.id)
                        }
                      >
                        <Icon name="edit" size={14} />
                      </button>
                      <button
                        type="button"
                        className="task-delete task-act"
                        title={rowText.delete}
                        aria-label={rowText.delete}
                        onClick={() => setPendingDelete(task)}
                      >
                        <Icon name="trash" size={14} />
                      </button>
                    </div>
                  </div>
                );
              })}
            </div>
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
