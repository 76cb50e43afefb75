// The month calendar: a grid of day cells filled from the calendar sources,
// and a day panel listing the selected day's tasks with their actions.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type Dispatch, type SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../shared/components/Icon';
import { ConfirmationTitle, MenuPopover } from '../shared/components/MenuPopover';
import { ModalDialog } from '../shared/components/ModalDialog';
import { MonthPicker } from '../shared/components/MonthPicker';
import { t as translate } from '../shared/i18n';
import { useSettingsStore } from '../shared/settingsStore';
import { useTodayDate } from '../shared/useTodayDate';
import { dateKeyToLocalDate, firstOfMonthOffset, parseDateKey } from '../tasks/dateKey';
import { tasksOnDay } from '../tasks/dayIndex';
import { ScheduleModal } from '../tasks/ScheduleModal';
import { hasStartTime, isDoneOn, paletteColorPatch, sortByStartTime, taskDisplayColor, taskPalette } from '../tasks/taskRules';
import { taskStore, useTaskStore } from '../tasks/taskStore';
import type { Task } from '../tasks/taskTypes';
import { useTranslatedList } from '../tasks/DatePicker';
import { calendarSourcesVersion, entriesByDate, listCalendarSources, taskSourceId, type CalendarEntry } from './calendarSources';
import { cellChips, monthCells, type DayCell } from './monthGrid';
import '../tasks/tasks.css';
import './calendar.css';

const UNDO_MS = 5000;
// One empty list for "nothing hidden", so the memos below keep their value between renders.
const NO_HIDDEN_SOURCES: string[] = [];

// The entry map of the month last shown, with what it was drawn from: coming
// back to the calendar with the same month, tasks, hidden sources and
// registered sources reuses it instead of collecting thousands of entries
// again. Any change of these draws a new one.
let lastEntries: {
  at: string;
  hidden: readonly string[];
  tasks: readonly Task[];
  sources: number;
  map: Map<string, CalendarEntry[]>;
} | null = null;
function monthEntries(cells: readonly DayCell[], hidden: readonly string[], tasks: readonly Task[]): Map<string, CalendarEntry[]> {
  const at = `${cells[0]?.key ?? ''}/${cells.length}`;
  const sources = calendarSourcesVersion();
  const kept = lastEntries;
  if (kept && kept.at === at && kept.hidden === hidden && kept.tasks === tasks && kept.sources === sources) return kept.map;
  // the sources read the store's list, the one given here
  const map = entriesByDate(cells.map((c) => c.key), hidden);
  lastEntries = { at, hidden, tasks, sources, map };
  return map;
}

// The page's font comes in slices by character, each loaded when a text first
// needs it, and the month's overflow count brings the first "+" of a session:
// its slice arrived after the view's first frame, and the font swapped in laid
// out and painted the whole month again. Its characters are loaded while the
// page is idle instead.
function loadOverflowGlyphs() {
  if (typeof document === 'undefined' || !document.fonts?.load) return;
  // Both languages': the page may switch to its language after this has run.
  const load = () => {
    const text = `+0123456789 ${translate('common.more', { lng: 'en' })} ${translate('common.more', { lng: 'ko' })}`;
    void document.fonts.load('400 10.5px Pretendard', text).catch(() => undefined);
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(load, { timeout: 5000 });
  else setTimeout(load, 1000);
}
loadOverflowGlyphs();

export interface CalendarViewProps {
  onNavigateToTasks?: (date: string) => void;
}

function monthOf(key: string): { year: number; month0: number } {
  const p = parseDateKey(key);
  if (p) return { year: p.year, month0: p.month - 1 };
  const d = new Date();
  return { year: d.getFullYear(), month0: d.getMonth() };
}

export function CalendarView({ onNavigateToTasks }: CalendarViewProps) {
  const { t, i18n } = useTranslation();
  const ko = i18n.language === 'ko';
  const today = useTodayDate();
  const tasks = useTaskStore((s) => s.tasks);
  const cal = useSettingsStore((s) => s.calendar);
  const setCalendarSettings = useSettingsStore((s) => s.setCalendarSettings);
  const toggleCalendarSource = useSettingsStore((s) => s.toggleCalendarSource);
  const weekStart = cal.weekStart === 1 ? 1 : 0;
  const hidden = cal.hiddenSourceIds ?? NO_HIDDEN_SOURCES;
  const months = useTranslatedList('calendar.months');
  const weekdays = useTranslatedList('calendar.weekdays');

  const [shown, setShown] = useState(() => monthOf(today));
  const [selected, setSelected] = useState(today);
  const [prevToday, setPrevToday] = useState(today);
  const [palette, setPalette] = useState<string | null>(null);
  const [editor, setEditor] = useState<{ open: boolean; task: Task | null }>({ open: false, task: null });
  const [pendingDelete, setPendingDelete] = useState<Task | null>(null);
  const [undoBar, setUndoBar] = useState<{ shown: boolean; title: string }>({ shown: false, title: '' });
  const undoTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Midnight: follow to the new day only when the user was on the old one.
  if (today !== prevToday) {
    const oldP = parseDateKey(prevToday);
    const newP = parseDateKey(today);
    if (selected === prevToday) setSelected(today);
    if (oldP && newP && shown.year === oldP.year && shown.month0 === oldP.month - 1) setShown({ year: newP.year, month0: newP.month - 1 });
    setPrevToday(today);
  }

  useEffect(() => () => {
    if (undoTimer.current) clearTimeout(undoTimer.current);
  }, []);

  const cells = useMemo(() => monthCells(shown.year, shown.month0, weekStart), [shown.year, shown.month0, weekStart]);
  const entries = useMemo(() => monthEntries(cells, hidden, tasks), [cells, hidden, tasks]);
  const dayTasks = useMemo(
    () =>
      sortByStartTime(tasksOnDay(tasks, selected).filter((task) => !hidden.includes(taskSourceId(task)))),
    [tasks, selected, hidden],
  );

  const title = ko ? (
    <>
      <span className="h-num">{shown.year}</span>년 <span className="cal-title-month">{months[shown.month0]}</span>
    </>
  ) : (
    <>
      {months[shown.month0]} <span className="cal-title-year h-num">{shown.year}</span>
    </>
  );
  const step = (d: number) => setShown((s) => firstOfMonthOffset(s.year, s.month0, d));
  const goToday = () => {
    const p = parseDateKey(today);
    if (!p) return;
    setShown({ year: p.year, month0: p.month - 1 });
    setSelected(today);
  };
  const heads = [...weekdays.slice(weekStart), ...weekdays.slice(0, weekStart)];
  const selDate = dateKeyToLocalDate(selected);
  const shortWeekday = selDate.toLocaleDateString(ko ? 'ko-KR' : 'en-US', { weekday: 'short' });
  const selP = parseDateKey(selected);
  const heading = selP
    ? ko
      ? `${shortWeekday}요일, ${months[selP.month - 1]} ${selP.day}일`
      : `${shortWeekday}, ${months[selP.month - 1]} ${selP.day}`
    : selected;

  const editTask = useCallback((task: Task) => setEditor({ open: true, task }), []);
  const addEntry = useCallback(() => setEditor({ open: true, task: null }), []);
  const openNew = (date: string) => {
    setSelected(date);
    setEditor({ open: true, task: null });
  };
  const confirmDelete = () => {
    if (!pendingDelete) return;
    void taskStore.getState().deleteTask(pendingDelete.id);
    setUndoBar({ shown: true, title: pendingDelete.title });
    if (undoTimer.current) clearTimeout(undoTimer.current);
    undoTimer.current = setTimeout(() => setUndoBar((u) => ({ ...u, shown: false })), UNDO_MS);
    setPendingDelete(null);
  };
  const undo = () => {
    void taskStore.getState().undoDelete();
    setUndoBar((u) => ({ ...u, shown: false }));
    if (undoTimer.current) clearTimeout(undoTimer.current);
    undoTimer.current = null;
  };
  const maxPerCell = typeof cal.maxPerCell === 'number' ? cal.maxPerCell : 3;
  const addScheduleLabel = t('tasks.add_schedule');
  const moreLabel = t('common.more');

  return (
    <div className="calendar main">
      <div className="toolbar">
        <h1 className="cal-heading">
          <MonthPicker year={shown.year} month={shown.month0} onChange={({ year, month }) => setShown({ year, month0: month })} label={title} />
        </h1>
        <div className="cal-nav">
          <button type="button" className="ctl" aria-label="prev month" onClick={() => step(-1)}>
            <Icon name="chevronLeft" size={17} />
          </button>
          <button type="button" className="ctl" aria-label="next month" onClick={() => step(1)}>
            <Icon name="chevronRight" size={17} />
          </button>
        </div>
        <button type="button" className="btn btn-soft cal-today" onClick={goToday}>
          {t('calendar.today')}
        </button>
        <div className="spacer" />
        <MenuPopover
          width={232}
          closeOnSelect={false}
          button={(open, toggle) => (
            <button
              type="button"
              className="ctl cal-settings-btn"
              title={t('calendar.settings')}
              aria-label={t('calendar.settings')}
              aria-haspopup="menu"
              aria-expanded={open}
              onClick={toggle}
            >
              <Icon name="settings" size={17} />
            </button>
          )}
        >
          <CalendarSettings
            weekStart={weekStart}
            weekdays={weekdays}
            hidden={hidden}
            hideCompleted={cal.hideCompleted === true}
            maxPerCell={maxPerCell}
            setCalendarSettings={setCalendarSettings}
            toggleCalendarSource={toggleCalendarSource}
          />
        </MenuPopover>
      </div>

      <div className="calendar-body-split">
        <div className="calendar-grid-wrap">
          <div className="calendar-weekdays">
            {heads.map((h) => (
              <span key={h} className="weekday eyebrow">
                {h}
              </span>
            ))}
          </div>
          {/* With a number per day a cell's entries are bounded, so a row is
              never lower than its fullest cell (the month scrolls instead);
              with all of them a crowded cell scrolls on its own. */}
          <div className="calendar-grid" style={{ gridTemplateRows: `repeat(${cells.length / 7}, minmax(${maxPerCell > 0 ? 'min-content' : '0'}, 1fr))` }}>
            {cells.map((c) => {
              let list = entries.get(c.key) ?? [];
              if (cal.hideCompleted) list = list.filter((e) => !e.completed);
              const { shown, more: cut } = cellChips(list.length, maxPerCell);
              const visible = list.slice(0, shown);
              return (
                <div
                  key={c.key}
                  className={`calendar-cell ${c.inMonth ? 'day' : 'other-month'}${c.key === today ? ' today' : ''}${c.key === selected ? ' selected' : ''}`}
                  onClick={() => setSelected(c.key)}
                  onDoubleClick={() => onNavigateToTasks?.(c.key)}
                >
                  <div className="cell-header">
                    <span className="day-number h-num">{c.day}</span>
                    {c.inMonth && (
                      <button
                        type="button"
                        className="quick-add-btn"
                        title={addScheduleLabel}
                        aria-label={addScheduleLabel}
                        onClick={(e) => {
                          e.stopPropagation();
                          openNew(c.key);
                        }}
                        onDoubleClick={(e) => e.stopPropagation()}
                      >
                        <Icon name="plus" size={14} stroke={2.1} />
                      </button>
                    )}
                  </div>
                  <div className="cell-content" aria-label={c.key} tabIndex={visible.length > 0 ? 0 : undefined}>
                    {visible.map((e) => (
                      <div key={e.id} className={`task-chip${e.completed ? ' completed' : ''}`}>
                        <span className="chip-dot" style={e.accent ? { background: e.accent } : undefined} />
                        <span className="chip-text">{e.title}</span>
                      </div>
                    ))}
                    {cut > 0 && (
                      <button
                        type="button"
                        className="task-more"
                        onClick={(ev) => {
                          ev.stopPropagation();
                          setSelected(c.key);
                        }}
                      >
                        +{cut} {moreLabel}
                      </button>
                    )}
                  </div>
                </div>
              );
            })}
          </div>
        </div>

        <DayPanel
          selected={selected}
          isToday={selected === today}
          weekdayLabel={shortWeekday}
          heading={heading}
          tasks={dayTasks}
          palette={palette}
          onPalette={setPalette}
          onEdit={editTask}
          onDelete={setPendingDelete}
          onAdd={addEntry}
          onNavigateToTasks={onNavigateToTasks}
        />
      </div>

      {editor.open && <ScheduleModal date={selected} task={editor.task} onClose={() => setEditor({ open: false, task: null })} />}

      {pendingDelete && (
        <ModalDialog overlayClassName="calendar-modal-overlay" className="calendar-day-modal card fade" onCancel={() => setPendingDelete(null)}>
          <h3>{t('tasks.confirm_delete')}</h3>
          <ConfirmationTitle>{pendingDelete.title}</ConfirmationTitle>
          <div className="modal-actions">
            <button type="button" className="btn btn-soft" data-autofocus onClick={() => setPendingDelete(null)}>
              {t('common.cancel')}
            </button>
            <button type="button" className="btn primary danger" onClick={confirmDelete}>
              <Icon name="trash" size={15} stroke={1.9} />
              {t('common.delete')}
            </button>
          </div>
        </ModalDialog>
      )}

      {undoBar.shown && (
        <div className="calendar-undo-snackbar" role="status">
          <span className="undo-label">
            {t('tasks.task_deleted')}: {undoBar.title}
          </span>
          <button type="button" className="btn btn-soft undo-btn" onClick={undo}>
            {t('tasks.undo')}
          </button>
        </div>
      )}
    </div>
  );
}

interface CalendarSettingsProps {
  weekStart: number;
  weekdays: readonly string[];
  hidden: readonly string[];
  hideCompleted: boolean;
  maxPerCell: number;
  setCalendarSettings: (patch: { weekStart?: number; hideCompleted?: boolean; maxPerCell?: number }) => void;
  toggleCalendarSource: (id: string, shown: boolean) => void;
}

// The settings menu's content, a component of its own so that its texts and
// the source list are looked up only while the menu is open, not with every
// drawing of the month.
function CalendarSettings({ weekStart, weekdays, hidden, hideCompleted, maxPerCell, setCalendarSettings, toggleCalendarSource }: CalendarSettingsProps) {
  const { t } = useTranslation();
  return (
    <div className="cal-cfg">
      <div className="cal-cfg-group">
        <span className="cal-cfg-label">{t('calendar.week_start')}</span>
        <div className="cal-cfg-seg">
          {[0, 1].map((v) => (
            <button key={v} type="button" className={weekStart === v ? 'on' : ''} aria-pressed={weekStart === v} onClick={() => setCalendarSettings({ weekStart: v })}>
              {weekdays[v]}
            </button>
          ))}
        </div>
      </div>
      <div className="cal-cfg-group">
        <span className="cal-cfg-label">{t('calendar.show_items')}</span>
        {listCalendarSources().map((s) => (
          <label key={s.id} className="cal-cfg-check">
            <input type="checkbox" checked={!hidden.includes(s.id)} onChange={(e) => toggleCalendarSource(s.id, e.target.checked)} />
            {t(s.labelKey)}
          </label>
        ))}
      </div>
      <div className="cal-cfg-group">
        <label className="cal-cfg-check">
          <input type="checkbox" checked={hideCompleted} onChange={(e) => setCalendarSettings({ hideCompleted: e.target.checked })} />
          {t('calendar.hide_completed')}
        </label>
      </div>
      <div className="cal-cfg-group">
        <span className="cal-cfg-label">{t('calendar.max_per_cell')}</span>
        <div className="cal-cfg-seg">
          {[3, 5, 0].map((v) => (
            <button key={v} type="button" className={maxPerCell === v ? 'on' : ''} aria-pressed={maxPerCell === v} onClick={() => setCalendarSettings({ maxPerCell: v })}>
              {v === 0 ? t('calendar.max_all') : String(v)}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

// A long day's rows come as the panel is scrolled towards them: what fills
// the view and the room ahead of it with the month, the next ones when the
// room kept below the drawn rows comes within that distance of the view. A day
// of a few hundred entries then neither holds up the grid nor builds rows
// nobody has scrolled to.
const MORE_DAY_ROWS = 40;
// The room kept for each row not yet drawn, so the scroll bar reads the whole day.
const ROW_ESTIMATE = 40;
// How far below the view the drawn rows reach.
const ROWS_AHEAD_PX = 320;
// Counted at the lowest a row can be, so the first rows reach past the view
// and the room ahead: a first screenful that fell short of it had the panel
// draw a second step of rows right after the first frame.
const firstDayRows = () => Math.max(12, Math.ceil((window.innerHeight + ROWS_AHEAD_PX) / 32));

interface RowLabels {
  undo: string;
  confirm: string;
  selectColor: string;
  edit: string;
  remove: string;
  noColor: string;
}

interface DayPanelProps {
  selected: string;
  isToday: boolean;
  weekdayLabel: string;
  heading: string;
  tasks: Task[];
  palette: string | null;
  onPalette: Dispatch<SetStateAction<string | null>>;
  onEdit: (task: Task) => void;
  onDelete: (task: Task) => void;
  onAdd: () => void;
  onNavigateToTasks?: (date: string) => void;
}

// Its own component, so that a change of the grid alone does not build the
// rows again.
const DayPanel = memo(function DayPanel({
  selected,
  isToday,
  weekdayLabel,
  heading,
  tasks,
  palette,
  onPalette,
  onEdit,
  onDelete,
  onAdd,
  onNavigateToTasks,
}: DayPanelProps) {
  const { t } = useTranslation();
  const labels = useMemo<RowLabels>(
    () => ({
      undo: t('tasks.undo'),
      confirm: t('common.confirm'),
      selectColor: t('tasks.select_color'),
      edit: t('common.edit'),
      remove: t('common.delete'),
      noColor: t('tasks.no_color'),
    }),
    [t],
  );
  const panelRef = useRef<HTMLElement>(null);
  const restRef = useRef<HTMLDivElement>(null);
  const lazy = typeof IntersectionObserver !== 'undefined';
  const [drawn, setDrawn] = useState(() => ({ date: selected, count: firstDayRows() }));
  const count = drawn.date === selected ? drawn.count : firstDayRows();
  const rows = lazy && tasks.length > count ? tasks.slice(0, count) : tasks;
  const undrawn = tasks.length - rows.length;
  useEffect(() => {
    const panel = panelRef.current;
    const rest = restRef.current;
    if (!panel || !rest) return;
    // Observed anew after each step, so its first report says whether the
    // room below is still in view and another step is due.
    const observer = new IntersectionObserver(
      (seen) => {
        if (!seen.some((e) => e.isIntersecting)) return;
        setDrawn((d) => ({ date: selected, count: (d.date === selected ? d.count : firstDayRows()) + MORE_DAY_ROWS }));
      },
      { root: panel, rootMargin: `0px 0px ${ROWS_AHEAD_PX}px 0px` },
    );
    observer.observe(rest);
    return () => observer.disconnect();
  }, [selected, rows.length, undrawn]);
  return (
    <aside className="calendar-day-panel scroll" ref={panelRef}>
      <div className="eyebrow">{isToday ? t('calendar.today') : weekdayLabel}</div>
      <h2 className="day-panel-date">{heading}</h2>
      {tasks.length === 0 ? (
        <p className="day-panel-empty">{t('calendar.no_tasks_for_day')}</p>
      ) : (
        <div className="day-panel-events">
          {rows.map((task) => (
            <DayRow
              key={task.id}
              task={task}
              selected={selected}
              paletteOpen={palette === task.id}
              labels={labels}
              onPalette={onPalette}
              onEdit={onEdit}
              onDelete={onDelete}
            />
          ))}
        </div>
      )}
      {undrawn > 0 && <div className="day-panel-rest" ref={restRef} aria-hidden="true" style={{ height: undrawn * ROW_ESTIMATE }} />}
      <div className="day-panel-add">
        <button type="button" className="btn btn-primary day-panel-add-btn" onClick={onAdd}>
          <Icon name="plus" size={15} stroke={2.1} />
          {t('tasks.add_entry')}
        </button>
        {onNavigateToTasks && (
          <button type="button" className="day-panel-open" onClick={() => onNavigateToTasks(selected)}>
            {t('calendar.open_in_tasks')}
            <Icon name="arrowRight" size={14} stroke={1.9} />
          </button>
        )}
      </div>
    </aside>
  );
});

interface DayRowProps {
  task: Task;
  selected: string;
  paletteOpen: boolean;
  labels: RowLabels;
  onPalette: Dispatch<SetStateAction<string | null>>;
  onEdit: (task: Task) => void;
  onDelete: (task: Task) => void;
}

// One task of the day panel; drawn again only when its own task, the day or
// its palette changes, not when more rows are added below it.
const DayRow = memo(function DayRow({ task, selected, paletteOpen, labels, onPalette, onEdit, onDelete }: DayRowProps) {
  const color = taskDisplayColor(task);
  const done = isDoneOn(task, selected);
  return (
    <div className={`day-event task${task.completed ? ' completed' : ''}`} style={color ? ({ '--evt-color': color } as CSSProperties) : undefined}>
      <div className="day-event-row">
        <div className="day-event-time">
          {hasStartTime(task) ? (
            <>
              <span className="h-num">{task.startTime}</span>
              {task.endTime && <span className="day-event-end h-num">{task.endTime}</span>}
            </>
          ) : (
            <span className="day-event-allday">·</span>
          )}
        </div>
        <div className="day-event-title" title={task.title}>
          {task.title}
        </div>
        {task.recurrence && (
          <span className="task-recurrence-badge">
            <Icon name="repeat" size={12} stroke={1.8} />
          </span>
        )}
        <div className="day-event-actions">
          <button
            type="button"
            className={`day-event-check${done ? ' on' : ''}`}
            title={done ? labels.undo : labels.confirm}
            aria-label="toggle"
            onClick={() => void taskStore.getState().toggleTask(task.id, selected)}
          >
            {done && <Icon name="check" size={12} stroke={2.6} />}
          </button>
          <button
            type="button"
            className="day-modal-color-dot"
            style={{ background: color ?? 'var(--ink-3)' }}
            title={labels.selectColor}
            aria-label={labels.selectColor}
            onClick={() => onPalette((p) => (p === task.id ? null : task.id))}
          />
          <button type="button" className="day-modal-edit" title={labels.edit} aria-label="edit" onClick={() => onEdit(task)}>
            <Icon name="edit" size={14} stroke={1.8} />
          </button>
          <button type="button" className="day-modal-delete" title={labels.remove} aria-label="delete" onClick={() => onDelete(task)}>
            <Icon name="trash" size={14} stroke={1.8} />
          </button>
        </div>
      </div>
      {paletteOpen && (
        <div className="day-modal-color-palette">
          {taskPalette.map((p) => (
            <button
              key={p.id}
              type="button"
              className={`day-modal-color-swatch${task.color === p.value ? ' active' : ''}`}
              style={{ background: p.value }}
              aria-label={p.id}
              onClick={() => {
                void taskStore.getState().updateTask(task.id, paletteColorPatch(p.value));
                onPalette(null);
              }}
            />
          ))}
          <button
            type="button"
            className="day-modal-color-swatch no-color"
            title={labels.noColor}
            onClick={() => {
              void taskStore.getState().updateTask(task.id, paletteColorPatch(null));
              onPalette(null);
            }}
          >
            <Icon name="x" size={10} stroke={2} />
          </button>
        </div>
      )}
    </div>
  );
});

