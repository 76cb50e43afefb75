// The calendar widget: a month, or a few weeks around today, with the days
// that hold tasks marked; a click on a day opens the main window's tasks view.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { WidgetFrame, useWidgetChrome, useWidgetGeometry } from '../chrome';
import { getCurrentWindow, isCorvane, PhysicalSize } from '../../platform';
import { Icon } from '../../shared/components/Icon';
import { MonthPicker } from '../../shared/components/MonthPicker';
import { useSettingsStore } from '../../shared/settingsStore';
import { useTodayDate } from '../../shared/useTodayDate';
import { monthRows, widgetCells } from '../../calendar/monthGrid';
import { parseDateKey } from '../../tasks/dateKey';
import { useTranslatedList } from '../../tasks/DatePicker';
import { occursOn } from '../../tasks/taskRules';
import { useTaskStore } from '../../tasks/taskStore';
import { useWidgetTaskRefresh } from './useWidgetTaskRefresh';
import './widgetViews.css';

export const WEEKS_KEY = 'corvane-widget-calendar-weeks';
export const NUM_SIZE_KEY = 'corvane-widget-calendar-numsize';

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function store(key: string, value: number): void {
  try {
    localStorage.setItem(key, String(value));
  } catch {
    // the setting lasts for this session only
  }
}

/** Stored weeks: a whole number of at least 0, at most 4; anything else shows the month. */
export function readWeeks(raw: string | null): number {
  const v = raw === null || raw.trim() === '' ? NaN : Number(raw);
  if (!Number.isInteger(v) || v < 0) return 0;
  return Math.min(v, 4);
}

export function readNumSize(raw: string | null): number {
  const v = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(v) && v >= 70 && v <= 170 ? v : 100;
}

// Room a day number keeps from the cell's right and bottom edges, in page pixels.
const NUM_EDGE = 2;

/**
 * The largest day-number size (page pixels, line height 1) whose two digits
 * stand in a cell of this inner box from its top left inset without
 * reaching closer than a few pixels to the right and bottom edges; `digitsEm`
 * is the width of two digits per pixel of type size.
 */
export function dayNumberCap(cellWidth: number, cellHeight: number, inset: number, digitsEm: number): number {
  if (!(cellWidth > 0 && cellHeight > 0 && digitsEm > 0)) return Number.POSITIVE_INFINITY;
  return Math.max(1, Math.min((cellWidth - inset - NUM_EDGE) / digitsEm, cellHeight - inset - NUM_EDGE));
}

/** The width of two digits of a day number per pixel of its type size, in this grid. */
function digitsPerPixel(grid: HTMLElement): number {
  const probe = document.createElement('span');
  probe.className = 'widget-cal-num';
  probe.style.cssText = 'position:absolute;visibility:hidden;font-size:100px';
  probe.textContent = '28';
  grid.appendChild(probe);
  const width = probe.getBoundingClientRect().width / 100;
  probe.remove();
  return width;
}

/** The height one row of days takes, gap included, in page pixels. */
function rowStep(grid: HTMLElement | null): number {
  const cell = grid?.querySelector<HTMLElement>('.widget-cal-cell');
  const gap = grid ? parseFloat(getComputedStyle(grid).rowGap) || 0 : 0;
  return (cell?.getBoundingClientRect().height ?? 0) + gap;
}

export function CalendarWidget() {
  const { t, i18n } = useTranslation();
  const ko = i18n.language === 'ko';
  useWidgetGeometry('calendar');
  const chrome = useWidgetChrome('calendar', 'calendar');
  useWidgetTaskRefresh();
  const today = useTodayDate();
  const todayP = parseDateKey(today);
  const tasks = useTaskStore((s) => s.tasks);
  const weekStart = useSettingsStore((s) => (s.calendar.weekStart === 1 ? 1 : 0));
  const months = useTranslatedList('calendar.months');
  const weekdays = useTranslatedList('calendar.weekdays');

  const [weeks, setWeeks] = useState(() => readWeeks(stored(WEEKS_KEY)));
  const [numSize, setNumSize] = useState(() => readNumSize(stored(NUM_SIZE_KEY)));
  const [cfgOpen, setCfgOpen] = useState(false);
  const [shown, setShown] = useState(() => ({
    year: todayP?.year ?? new Date().getFullYear(),
    month0: (todayP?.month ?? new Date().getMonth() + 1) - 1,
  }));
  const gridRef = useRef<HTMLDivElement>(null);
  const cfgRef = useRef<HTMLDivElement>(null);
  const cfgBtnRef = useRef<HTMLButtonElement>(null);
  // The rows the window was last sized for and the height one row takes: a
  // change of weeks changes the window's height only, so the cells keep their size.
  const sizing = useRef<{ rows: number; step: number } | null>(null);
  const resizing = useRef<Promise<void>>(Promise.resolve());

  // The number size the cells hold at their present size: a large date size
  // in a small window is held to what a cell shows whole.
  const [numCap, setNumCap] = useState<number | null>(null);
  useLayoutEffect(() => {
    const grid = gridRef.current;
    if (!grid) return;
    const measure = () => {
      const cell = grid.querySelector<HTMLElement>('.widget-cal-cell');
      if (!cell) return;
      const inset = parseFloat(getComputedStyle(cell).paddingLeft) || 0;
      const cap = dayNumberCap(cell.clientWidth, cell.clientHeight, inset, digitsPerPixel(grid));
      setNumCap(Number.isFinite(cap) ? Math.floor(cap * 10) / 10 : null);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(grid);
    return () => observer.disconnect();
  }, [numSize, weeks]);

  const cells = useMemo(() => widgetCells(shown.year, shown.month0, weekStart, weeks, todayP), [shown, weekStart, weeks, today]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = cells.length / 7;
  const showsTodayMonth = todayP !== null && shown.year === todayP.year && shown.month0 === todayP.month - 1;

  useEffect(() => {
    if (!cfgOpen) return;
    sizing.current = { rows, step: rowStep(gridRef.current) };
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (cfgRef.current?.contains(target) || cfgBtnRef.current?.contains(target)) return;
      setCfgOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setCfgOpen(false);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cfgOpen]);

  const changeWeeks = (next: number) => {
    const newRows = next > 0 ? next : monthRows(shown.year, shown.month0, weekStart);
    const base = sizing.current ?? { rows, step: rowStep(gridRef.current) };
    setWeeks(next);
    store(WEEKS_KEY, next);
    if (newRows === base.rows) return;
    sizing.current = { rows: newRows, step: base.step };
    if (!isCorvane()) return;
    const grow = (newRows - base.rows) * base.step;
    // One resize after the other, each from the size the window has then; the
    // width stays as the user left it.
    resizing.current = resizing.current
      .then(async () => {
        const win = getCurrentWindow();
        const scale = (await win.scaleFactor()) || 1;
        const size = await win.innerSize();
        await win.setSize(new PhysicalSize(size.width, Math.max(1, Math.round(size.height + grow * scale))));
      })
      .catch((e) => console.error('[widget] resize on week change failed', e));
  };

  const monthTitle = ko ? `${shown.year}년 ${months[shown.month0] ?? ''}` : `${months[shown.month0] ?? ''} ${shown.year}`;
  let label = monthTitle;
  if (weeks > 0 && cells.length > 0) {
    const first = cells[0];
    const last = cells[cells.length - 1];
    label =
      first.month === last.month && first.year === last.year
        ? `${months[first.month]} ${first.day}–${last.day}`
        : `${months[first.month]} ${first.day} – ${months[last.month]} ${last.day}`;
  }
  const showTodayBtn = weeks === 0 ? !showsTodayMonth : !cells.some((c) => c.key === today);
  const heads = [...weekdays.slice(weekStart), ...weekdays.slice(0, weekStart)].map((w) => Array.from(w)[0] ?? '');
  const slider = (value: number, min: number, max: number) => ({ ['--fill' as string]: `${((value - min) / (max - min)) * 100}%` });

  return (
    <WidgetFrame
      id="calendar"
      chrome={chrome}
      title={
        <div className="widget-cal-head">
          <MonthPicker
            className="widget-subtitle widget-cal-month"
            year={shown.year}
            month={shown.month0}
            onChange={({ year, month }: { year: number; month: number }) => setShown({ year, month0: month })}
            label={label}
          />
          {showTodayBtn && todayP && (
            <button
              type="button"
              className="widget-cal-today"
              title={t('calendar.today')}
              onClick={() => setShown({ year: todayP.year, month0: todayP.month - 1 })}
            >
              {t('calendar.today')}
            </button>
          )}
        </div>
      }
      headerExtra={
        <button
          ref={cfgBtnRef}
          type="button"
          className="widget-pin"
          title={t('widget.cal_settings')}
          aria-label={t('widget.cal_settings')}
          aria-expanded={cfgOpen}
          onClick={() => setCfgOpen((o) => !o)}
        >
          <Icon name="settings" size={15} />
        </button>
      }
    >
      {cfgOpen && (
        <div className="widget-cal-cfg" ref={cfgRef}>
          <span className="widget-cal-cfg-label">{t('widget.cal_weeks')}</span>
          <input
            type="range"
            min={1}
            max={5}
            step={1}
            value={weeks === 0 ? 5 : weeks}
            style={slider(weeks === 0 ? 5 : weeks, 1, 5)}
            onChange={(e) => {
              const pos = Number(e.target.value);
              changeWeeks(pos === 5 ? 0 : pos);
            }}
          />
          <span className="widget-cal-cfg-value">{weeks === 0 ? t('widget.cal_weeks_month') : t('widget.cal_weeks_n', { count: weeks })}</span>
          <span className="widget-cal-cfg-label">{t('widget.cal_num_size')}</span>
          <input
            type="range"
            min={70}
            max={170}
            step={5}
            value={numSize}
            style={slider(numSize, 70, 170)}
            onChange={(e) => {
              const v = Number(e.target.value);
              setNumSize(v);
              store(NUM_SIZE_KEY, v);
            }}
          />
          <span className="widget-cal-cfg-value">{numSize}%</span>
        </div>
      )}
      <div
        ref={gridRef}
        className="widget-cal-grid"
        style={{
          ['--cal-weeks' as string]: String(rows),
          ['--cal-num-scale' as string]: String(numSize / 100),
          ...(numCap !== null ? { ['--cal-num-max' as string]: `${numCap}px` } : {}),
        }}
      >
        {heads.map((h, i) => (
          <span key={`wd${i}`} className="widget-cal-wd">
            {h}
          </span>
        ))}
        {cells.map((c) => {
          const has = tasks.some((task) => occursOn(task, c.key));
          return (
            <button
              key={c.key}
              type="button"
              className={`widget-cal-cell${c.inMonth ? '' : ' other-month'}${c.key === today ? ' today' : ''}${has ? ' has-events' : ''}`}
              onClick={() => chrome.openMain({ view: 'tasks', date: c.key })}
            >
              <span className="widget-cal-num">{c.day}</span>
              {has && <span className="widget-cal-bar" />}
            </button>
          );
        })}
      </div>
    </WidgetFrame>
  );
}
