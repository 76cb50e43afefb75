// The main window's home view: a greeting, the date and a clock, today's
// timed entries and today's untimed tasks.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import type { ViewId } from '../app/viewIds';
import { Icon } from '../shared/components/Icon';
import { everyWhileShown } from '../shared/whileShown';
import { toDateKey } from '../tasks/dateKey';
import { isDoneOn } from '../tasks/taskRules';
import { taskStore, useTaskStore } from '../tasks/taskStore';
import type { Task } from '../tasks/taskTypes';
import { GREETING_EN, greetingPart, todayModel } from './todayModel';
import { todaySlots } from './todaySlots';
import './today.css';

// The view's one 1 Hz clock, which the clock face and the view each read
// at the grain they show. Everything the view derives from the time (the
// greeting, the status, the next entry, the date key) changes with the
// minute, so a tick re-renders the clock face alone, and that only when its
// text changes. The clock stops while the page is hidden and is read again
// the moment it is shown.
interface Ticker {
  now: () => Date;
  subscribe: (onTick: () => void) => () => void;
  tick: () => void;
}

function createTicker(): Ticker {
  let now = new Date();
  const listeners = new Set<() => void>();
  return {
    now: () => now,
    subscribe: (onTick) => {
      listeners.add(onTick);
      return () => listeners.delete(onTick);
    },
    tick: () => {
      now = new Date();
      for (const onTick of listeners) onTick();
    },
  };
}

function useTicker(): Ticker {
  const [ticker] = useState(createTicker);
  useEffect(() => {
    return everyWhileShown(ticker.tick, 1000);
  }, [ticker]);
  return ticker;
}

const MINUTE_MS = 60_000;

/** The ticker's time to the minute: a new value once a minute. */
function useMinute(ticker: Ticker): Date {
  const minute = useSyncExternalStore(ticker.subscribe, () => Math.floor(ticker.now().getTime() / MINUTE_MS));
  return useMemo(() => new Date(minute * MINUTE_MS), [minute]);
}

function TodayClock({ ticker, lang }: { ticker: Ticker; lang: string }) {
  const format = useMemo(() => new Intl.DateTimeFormat(lang, { hour: 'numeric', minute: '2-digit' }), [lang]);
  const text = useSyncExternalStore(ticker.subscribe, () => format.format(ticker.now()));
  return <div className="today-clock">{text}</div>;
}

const two = (n: number) => (n < 10 ? `0${n}` : String(n));

interface EventRow {
  time: string;
  title: string;
  next: boolean;
}

function span(className: string, text?: string): HTMLSpanElement {
  const el = document.createElement('span');
  el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function eventRow(r: EventRow, nextLabel: string): HTMLDivElement {
  const row = document.createElement('div');
  row.className = 'today-event';
  const dot = span('today-event-dot');
  dot.style.background = r.next ? 'var(--accent)' : 'var(--ink-4)';
  row.append(span('today-event-time', r.time), dot, span('today-event-title', r.title));
  if (r.next) row.append(span('today-next', nextLabel));
  return row;
}

// A long schedule's rows come as the view is scrolled towards them: what
// fills the window and the room ahead of it first, the next ones when the
// room kept below the drawn rows comes within that distance of the view.
// Every row the view holds is taken down with it when another view is
// opened, and a few daily series make a day of hundreds of rows, whose
// teardown held up the next view's first frame in proportion.
const MORE_ROWS = 40;
// The room kept for each row not yet drawn, so the scroll bar reads the whole day.
const ROW_ESTIMATE = 44;
// How far below the view the drawn rows reach.
const ROWS_AHEAD_PX = 320;
// Counted at the lowest a row can be, so the first rows reach past the view
// and the room ahead without a second step right after the first frame.
const firstRows = () => Math.max(12, Math.ceil((window.innerHeight + ROWS_AHEAD_PX) / 36));

// The schedule lists every timed entry of the day. Nothing in a row acts or
// changes on its own, so the rows are written into the list as plain elements
// rather than each being a part of the view: leaving the view then drops them
// with the list in one removal, where taking each row's parts down one by one
// held up the first frame of the view opened next. They are written again
// only when what they show changes, and rows added below are only appended.
function TodayEvents({ rows, nextLabel }: { rows: readonly EventRow[]; nextLabel: string }) {
  const list = useRef<HTMLDivElement>(null);
  const rest = useRef<HTMLDivElement>(null);
  const lazy = typeof IntersectionObserver !== 'undefined';
  const [count, setCount] = useState(firstRows);
  const drawn = lazy ? Math.min(count, rows.length) : rows.length;
  const undrawn = rows.length - drawn;
  const keys = rows.slice(0, drawn).map((r) => `${r.time}\u0000${r.title}\u0000${r.next ? nextLabel : ''}`);
  const shown = keys.join('\u0001');
  const latest = useRef({ rows, keys });
  latest.current = { rows, keys };
  const written = useRef<string[]>([]);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const { rows: now, keys: want } = latest.current;
    const had = written.current;
    const kept = had.length <= want.length && had.every((k, i) => k === want[i]) ? had.length : 0;
    const added = now.slice(kept, want.length).map((r) => eventRow(r, nextLabel));
    if (kept > 0) el.append(...added);
    else el.replaceChildren(...added);
    written.current = want;
  }, [shown, nextLabel]);
  useEffect(() => {
    const room = rest.current;
    const scroller = room?.closest('.scroll');
    if (!room || !scroller) return;
    // Observed anew after each step, so its first report says whether the
    // room below is still in view and another step is due.
    const observer = new IntersectionObserver(
      (seen) => {
        if (seen.some((e) => e.isIntersecting)) setCount((c) => c + MORE_ROWS);
      },
      { root: scroller, rootMargin: `0px 0px ${ROWS_AHEAD_PX}px 0px` },
    );
    observer.observe(room);
    return () => observer.disconnect();
  }, [drawn, undrawn]);
  // The row marked next is the widest of the rows at their narrowest, and
  // the cards stack where the pane cannot hold it beside the tasks card: the
  // room kept for it holds a copy of no height, so the cards are arranged as
  // with every row drawn and do not change over as the view is scrolled to
  // it, which changed every row's height and moved the view by thousands of
  // pixels.
  const later = rows.slice(drawn).find((r) => r.next);
  return (
    <>
      <div className="today-events" ref={list} />
      {undrawn > 0 && (
        <div className="today-events-rest" ref={rest} aria-hidden="true" style={{ height: undrawn * ROW_ESTIMATE }}>
          {later && (
            <div className="today-event" style={{ height: 0, paddingTop: 0, paddingBottom: 0, overflow: 'hidden', visibility: 'hidden' }}>
              <span className="today-event-time">{later.time}</span>
              <span className="today-event-dot" />
              <span className="today-event-title">{later.title}</span>
              <span className="today-next">{nextLabel}</span>
            </div>
          )}
        </div>
      )}
    </>
  );
}

export function TodayView({ onNav }: { onNav: (view: ViewId) => void }) {
  const { t, i18n } = useTranslation();
  const lang = i18n.language || 'en';
  const ticker = useTicker();
  const now = useMinute(ticker);
  const tasks = useTaskStore((s) => s.tasks);
  const today = toDateKey(now);
  const nowText = `${two(now.getHours())}:${two(now.getMinutes())}`;
  const { timed, untimed, open, next } = todayModel(tasks, today, nowText);
  const part = greetingPart(now.getHours());
  const shown = (task: Task) => (task.i18nKey ? t(`seed.tasks.${task.i18nKey}.title`, { defaultValue: task.title }) : task.title);
  const PomodoroCard = todaySlots.PomodoroCard;

  const status =
    open.length === 0
      ? t('today.status_clear')
      : t('today.status_busy', {
          tasks: t('today.n_things', { count: open.length, defaultValue: '{{count}} thing' }),
          events: timed.length,
        });

  const cardHead = (icon: string, title: string, link: string, view: ViewId) => (
    <div className="today-cardhead">
      <Icon name={icon} size={17} style={{ color: 'var(--accent-ink)' }} />
      <span className="today-cardtitle">{title}</span>
      <span className="spacer" />
      <button type="button" className="today-cardlink" onClick={() => onNav(view)}>
        {link}
        <Icon name="chevronRight" size={13} />
      </button>
    </div>
  );

  return (
    <div className="main today-view">
      <div className="view scroll">
        <div className="view-pad fade">
          <div className="today-hero">
            <div>
              <div className="eyebrow today-date">
                {now.toLocaleDateString(lang, { weekday: 'short', month: 'long', day: 'numeric' })}
              </div>
              <div className="today-greeting">{t(`today.greeting_${part}`, { defaultValue: GREETING_EN[part] })}.</div>
              <div className="today-status">{status}</div>
            </div>
            <TodayClock ticker={ticker} lang={lang} />
          </div>
          <div className="today-grid">
            <div className="today-col">
              <div className="card card-pad">
                {cardHead('calendar', t('today.schedule'), t('today.open'), 'calendar')}
                {timed.length === 0 ? (
                  <p className="today-muted">{t('today.no_events')}</p>
                ) : (
                  <TodayEvents
                    rows={timed.map((task) => ({ time: task.startTime ?? '', title: shown(task), next: task === next }))}
                    nextLabel={t('today.next')}
                  />
                )}
              </div>
              {PomodoroCard && <PomodoroCard onNav={onNav} />}
            </div>
            <div className="today-col">
              <div className="card card-pad">
                {cardHead('todo', t('common.tasks'), open.length > 0 ? t('today.n_left', { count: open.length }) : t('today.clear'), 'tasks')}
                {untimed.length === 0 ? (
                  <p className="today-muted">{t('today.no_tasks')}</p>
                ) : (
                  <div className="today-tasks">
                    {untimed.slice(0, 5).map((task) => {
                      const done = isDoneOn(task, today);
                      return (
                        <div key={task.id} className="today-task">
                          <button
                            type="button"
                            className={`check${done ? ' on' : ''}`}
                            aria-pressed={done}
                            onClick={() => void taskStore.getState().toggleTask(task.id, today)}
                          >
                            {done && <Icon name="check" size={12} stroke={2.4} />}
                          </button>
                          <span className={`today-task-title${done ? ' done' : ''}`}>{shown(task)}</span>
                        </div>
                      );
                    })}
                  </div>
                )}
              </div>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
