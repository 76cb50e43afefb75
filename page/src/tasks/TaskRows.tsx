// The day's list of the tasks view: its rows, and the window that builds only
// the rows near the scrolled view. A day of a long list has a couple of
// hundred entries; building every row's buttons and icons before the view's
// first frame was most of what a click on the tab cost.

import { memo, useEffect, useLayoutEffect, useRef, useState, type DragEvent, type FocusEvent, type KeyboardEvent, type ReactNode, type RefObject, type WheelEvent } from 'react';
import type { TFunction } from 'i18next';
import { Icon } from '../shared/components/Icon';
import { toast } from '../shared/toast';
import { canReorder, type DayRow } from './dayList';
import { isDoneOn, isTitleTooLong, paletteColorPatch, taskDisplayColor, taskPalette, taskTemplates, templateColorPatch } from './taskRules';
import { taskStore } from './taskStore';
import type { Task } from './taskTypes';
import { isComposing } from './usePopover';
import { rowPieces, rowsMeeting, type RowSpan } from './windowRows';

/** The texts every row shows alike, looked up once for the list. */
export interface RowText {
  doubleClickToEdit: string;
  selectColor: string;
  noColor: string;
  edit: string;
  delete: string;
  titleTooLong: string;
}

/** What a row asks of the view; one object for the view's lifetime, so a row is drawn again only when its own props change. */
export interface RowActions {
  startEditing: (taskId: string) => void;
  commitTitle: (task: Task, text: string | null) => void;
  toggleMenu: (taskId: string) => void;
  closeMenu: () => void;
  openEditor: (taskId: string) => void;
  askDelete: (task: Task) => void;
  dragStart: (taskId: string) => void;
  dragOver: (taskId: string) => void;
  dragLeave: (taskId: string) => void;
  drop: (target: DayRow) => void;
  dragEnd: () => void;
}

export function shownTitle(task: Task, t: TFunction): string {
  return task.i18nKey ? t(`seed.tasks.${task.i18nKey}.title`, { defaultValue: task.title }) : task.title;
}

function TitleEditor({ initial, onDone, tooLong }: { initial: string; onDone: (text: string | null) => void; tooLong: string }) {
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLTextAreaElement>(null);
  const finished = useRef(false);
  const finish = (v: string | null) => {
    if (finished.current) return;
    // The module would refuse it: the editor stays open with the text.
    if (v !== null && isTitleTooLong(v.trim())) {
      toast.error(tooLong);
      return;
    }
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

interface TaskRowProps {
  row: DayRow;
  position: number;
  count: number;
  selected: string;
  prefix: string;
  editing: boolean;
  menuOpen: boolean;
  dragOver: boolean;
  dragActive: boolean;
  text: RowText;
  t: TFunction;
  colorWrap: RefObject<HTMLDivElement | null>;
  act: RowActions;
}

export const TaskRow = memo(function TaskRow({
  row,
  position,
  count,
  selected,
  prefix,
  editing,
  menuOpen,
  dragOver,
  dragActive,
  text,
  t,
  colorWrap,
  act,
}: TaskRowProps) {
  const task = row.task;
  const color = taskDisplayColor(task);
  const reorderable = canReorder(row);
  const movable = reorderable && !editing;
  const doneToday = isDoneOn(task, selected);
  // Taken on entering as on moving over: the engine sends no dragover where
  // the pointer came in, and a quick drag can end at the first place it
  // entered a row; a drop is refused unless the last of the two took it.
  const takeDrag = (e: DragEvent<HTMLDivElement>) => {
    if (!dragActive || !reorderable) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    if (!dragOver) act.dragOver(task.id);
  };
  return (
    <div
      role="listitem"
      aria-posinset={position + 1}
      aria-setsize={count}
      data-row={position}
      className={`task task-item${task.completed ? ' completed' : ''}${task.type === 'schedule' ? ' is-schedule' : ''}${dragOver ? ' drag-over' : ''}${reorderable ? '' : ' fixed'}`}
      style={{ borderLeftColor: color, background: task.bgColor ?? undefined, color: task.textColor ?? undefined }}
      draggable={movable}
      onDragStart={(e) => {
        if (!movable) return e.preventDefault();
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', task.id);
        act.dragStart(task.id);
      }}
      onDragEnter={takeDrag}
      onDragOver={takeDrag}
      onDragLeave={() => dragOver && act.dragLeave(task.id)}
      onDrop={(e) => {
        e.preventDefault();
        act.drop(row);
      }}
      onDragEnd={act.dragEnd}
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
        {editing ? (
          <TitleEditor initial={shownTitle(task, t)} onDone={(value) => act.commitTitle(task, value)} tooLong={text.titleTooLong} />
        ) : (
          <div className="task-title" title={text.doubleClickToEdit} onDoubleClick={() => act.startEditing(task.id)}>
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
        <div className="color-picker-wrapper" ref={menuOpen ? colorWrap : undefined}>
          <button
            type="button"
            className="task-color-dot task-act"
            title={text.selectColor}
            aria-label={text.selectColor}
            style={{ background: color ?? 'var(--ink-4)' }}
            onClick={() => act.toggleMenu(task.id)}
          />
          {menuOpen && (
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
                    act.closeMenu();
                  }}
                />
              ))}
              <button
                type="button"
                className={`color-swatch no-color${color ? '' : ' active'}`}
                title={text.noColor}
                onClick={() => {
                  void taskStore.getState().updateTask(task.id, paletteColorPatch(null));
                  act.closeMenu();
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
                    act.closeMenu();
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
          title={text.edit}
          aria-label={text.edit}
          onClick={() => (task.type === 'schedule' || task.recurrence ? act.openEditor(task.id) : act.startEditing(task.id))}
        >
          <Icon name="edit" size={14} />
        </button>
        <button type="button" className="task-delete task-act" title={text.delete} aria-label={text.delete} onClick={() => act.askDelete(task)}>
          <Icon name="trash" size={14} />
        </button>
      </div>
    </div>
  );
});

// The height taken for a row not measured yet, before any row of the list was.
const ROW_ESTIMATE = 41;
// The list's gap between rows (its style's `gap`).
const ROW_GAP = 1;
// Rows are built this far past either edge of the view, and the built span is
// moved only once it falls short of that or reaches three times as far, so a
// scroll builds a few rows at a time rather than one every frame.
const NEAR = 320;
// Before the first measurement: as many rows as the window could show, and the margin.
const firstSpan = (count: number): RowSpan => ({ start: 0, end: Math.min(count, Math.ceil((window.innerHeight + NEAR) / ROW_ESTIMATE)) });

// The element the list scrolls in: its nearest ancestor that scrolls.
function scrollerOf(el: HTMLElement): HTMLElement | null {
  for (let e = el.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return e;
  }
  return null;
}

interface TaskItemsProps {
  rows: readonly DayRow[];
  /** Tasks whose rows stay built wherever the list is scrolled (an open menu, an edited title, a dragged row). */
  keep: readonly (string | null)[];
  children: (row: DayRow, position: number) => ReactNode;
}

/**
 * The rows near the scrolled view, the first and the last (what the Tab key
 * reaches from before and after the list), the row holding the focus with its
 * two neighbours (so Tab and Shift+Tab walk on from row to row), the row the
 * wheel last turned over and the kept rows; gaps of the measured or estimated
 * height stand in for the others.
 */
export function TaskItems({ rows, keep, children }: TaskItemsProps) {
  const list = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const heights = useRef(new Map<string, number>());
  const [span, setSpan] = useState(() => firstSpan(rows.length));
  const [focused, setFocused] = useState<string | null>(null);
  // The engine scrolls a run of wheel notches by the element that was under a
  // still pointer when the run began, even once the list has scrolled it
  // away; taken out of the document, it makes the engine drop the next notch.
  const [wheeled, setWheeled] = useState<string | null>(null);

  // Rows not measured yet take the height the first rows measured had on
  // average; fixed from then on, so the gaps drawn and the heights the span is
  // worked out from stay the same.
  const estimate = useRef<number | null>(null);
  const rowHeights = (): number[] => {
    const guess = estimate.current ?? ROW_ESTIMATE;
    return rows.map((r) => heights.current.get(r.task.id) ?? guess);
  };

  // Measures the built rows and moves the built span when the view has come
  // near its ends or left it far behind. Runs when the rows or the built ones
  // change (before the frame is drawn), on scrolling and when the view or the
  // list change size. Boxes are read in the list's own pixels: the interface
  // may be zoomed, and the engine may answer boxes in the window's.
  const place = useRef<() => void>(() => {});
  place.current = () => {
    const el = list.current;
    const view = scroller.current;
    if (!el || !view || view.clientHeight === 0 || el.offsetHeight === 0) return;
    const box = el.getBoundingClientRect();
    const perPx = box.height / el.offsetHeight;
    let sum = 0;
    let measured = 0;
    for (const child of el.children) {
      const at = (child as HTMLElement).dataset.row;
      const row = at === undefined ? undefined : rows[Number(at)];
      if (!row) continue;
      const h = child.getBoundingClientRect().height / perPx;
      heights.current.set(row.task.id, h);
      sum += h;
      measured++;
    }
    const firstEstimate = estimate.current === null && measured > 0;
    if (firstEstimate) estimate.current = sum / measured;
    const top = (view.getBoundingClientRect().top - box.top) / perPx;
    const bottom = top + view.clientHeight;
    const hs = rowHeights();
    const need = rowsMeeting(hs, ROW_GAP, top - NEAR, bottom + NEAR);
    const allowed = rowsMeeting(hs, ROW_GAP, top - 3 * NEAR, bottom + 3 * NEAR);
    setSpan((s) => {
      const end = Math.min(s.end, rows.length);
      if (s.start <= need.start && end >= need.end && s.start >= allowed.start && end <= allowed.end) return firstEstimate ? { ...s } : s;
      return rowsMeeting(hs, ROW_GAP, top - 2 * NEAR, bottom + 2 * NEAR);
    });
  };

  const keptIds = [...keep, focused, wheeled].join('\n');
  // Set up before the first measurement below, which runs in the same commit.
  useLayoutEffect(() => {
    const el = list.current;
    const view = el ? scrollerOf(el) : null;
    scroller.current = view;
    if (!el || !view) return;
    const onScroll = () => place.current();
    view.addEventListener('scroll', onScroll, { passive: true });
    const resized = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(onScroll) : null;
    resized?.observe(view);
    resized?.observe(el);
    return () => {
      view.removeEventListener('scroll', onScroll);
      resized?.disconnect();
    };
  }, []);
  useLayoutEffect(() => place.current(), [rows, span, keptIds]);

  const rowAt = (target: EventTarget) => {
    const at = (target as Element).closest<HTMLElement>('[data-row]')?.dataset.row;
    return at === undefined ? undefined : rows[Number(at)];
  };
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    const row = rowAt(e.target);
    if (row) setFocused(row.task.id);
  };
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    const row = rowAt(e.target);
    if (row && row.task.id !== wheeled) setWheeled(row.task.id);
  };

  const kept: number[] = [0, rows.length - 1];
  for (const id of [...keep, focused, wheeled]) {
    if (id === null) continue;
    const i = rows.findIndex((r) => r.task.id === id);
    if (i < 0) continue;
    kept.push(i);
    if (id === focused) kept.push(i - 1, i + 1);
  }
  const pieces = rowPieces(rowHeights(), ROW_GAP, span, kept);
  return (
    <div className="task-items" role="list" ref={list} onFocus={onFocus} onWheel={onWheel}>
      {pieces.map((p) =>
        'row' in p ? (
          children(rows[p.row], p.row)
        ) : (
          <div key={`gap-${p.gapFrom}`} className="task-items-gap" aria-hidden="true" style={{ height: p.height }} />
        ),
      )}
    </div>
  );
}
