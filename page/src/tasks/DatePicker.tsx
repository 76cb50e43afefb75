// A date button with a month-grid popover. It keeps no value of its own;
// Clear reports the empty value.

import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { Icon } from '../shared/components/Icon';
import { useSettingsStore } from '../shared/settingsStore';
import { useTodayDate } from '../shared/useTodayDate';
import { monthCells } from '../calendar/monthGrid';
import { firstOfMonthOffset, parseDateKey } from './dateKey';
import { usePopover } from './usePopover';

export function useTranslatedList(key: string): string[] {
  const { t } = useTranslation();
  const v = t(key, { returnObjects: true }) as unknown;
  return Array.isArray(v) ? (v as string[]) : [];
}

export interface DatePickerProps {
  value: string | null | undefined;
  onChange: (value: string) => void;
}

export function DatePicker({ value, onChange }: DatePickerProps) {
  const { t, i18n } = useTranslation();
  const ko = i18n.language === 'ko';
  const months = useTranslatedList('calendar.months');
  const weekdays = useTranslatedList('calendar.weekdays');
  const weekStart = useSettingsStore((s) => (s.calendar.weekStart === 1 ? 1 : 0));
  const today = useTodayDate();
  const parsed = parseDateKey(value);
  const pop = usePopover('below', 252, 280);
  const [shown, setShown] = useState({ year: 2000, month0: 0 });

  useEffect(() => {
    if (!pop.open) return;
    const p = parseDateKey(value) ?? parseDateKey(today);
    if (p) setShown({ year: p.year, month0: p.month - 1 });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pop.open]);

  // The picker takes Escape before anything else on the page, so the dialog around it stays open.
  const setPopOpen = pop.setOpen;
  useEffect(() => {
    if (!pop.open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.stopImmediatePropagation();
      setPopOpen(false);
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [pop.open, setPopOpen]);

  const pick = (key: string) => {
    onChange(key);
    pop.setOpen(false);
  };
  const label = parsed
    ? ko
      ? `${parsed.year}년 ${months[parsed.month - 1] ?? ''} ${parsed.day}일`
      : `${months[parsed.month - 1] ?? ''} ${parsed.day}, ${parsed.year}`
    : t('calendar.no_date');
  const monthLabel = ko ? `${shown.year}년 ${months[shown.month0] ?? ''}` : `${months[shown.month0] ?? ''} ${shown.year}`;
  const heads = [...weekdays.slice(weekStart), ...weekdays.slice(0, weekStart)].map((w) => Array.from(w)[0] ?? '');
  const step = (d: number) => setShown((s) => firstOfMonthOffset(s.year, s.month0, d));

  return (
    <div className="datepicker" ref={pop.wrapRef}>
      <button
        type="button"
        className={`dp-trigger${parsed ? '' : ' is-empty'}${pop.open ? ' open' : ''}`}
        aria-haspopup="dialog"
        aria-expanded={pop.open}
        onClick={() => pop.setOpen(!pop.open)}
      >
        <Icon name="calendar" size={15} />
        <span className="dp-trigger-label">{label}</span>
        <Icon name="chevronDown" size={14} className="dp-chev" />
      </button>
      {pop.open &&
        createPortal(
          <div className="dp-pop" role="dialog" aria-label={t('calendar.pick_date')} ref={pop.popRef} style={pop.style}>
            <div className="dp-month-row">
              <button type="button" className="dp-step" aria-label={t('calendar.prev_month')} title={t('calendar.prev_month')} onClick={() => step(-1)}>
                <Icon name="chevronLeft" size={15} />
              </button>
              <span className="dp-month-label">{monthLabel}</span>
              <button type="button" className="dp-step" aria-label={t('calendar.next_month')} title={t('calendar.next_month')} onClick={() => step(1)}>
                <Icon name="chevronRight" size={15} />
              </button>
            </div>
            <div className="dp-grid">
              {heads.map((h, i) => (
                <span key={`wd${i}`} className="dp-wd">
                  {h}
                </span>
              ))}
              {monthCells(shown.year, shown.month0, weekStart).map((c) => (
                <button
                  key={c.key}
                  type="button"
                  className={`dp-day${c.inMonth ? '' : ' other-month'}${c.key === today ? ' is-today' : ''}${c.key === value ? ' selected' : ''}`}
                  aria-current={c.key === value ? 'date' : undefined}
                  onClick={() => pick(c.key)}
                >
                  {c.day}
                </button>
              ))}
            </div>
            <div className="dp-foot">
              <button type="button" className="dp-foot-btn" onClick={() => pick('')}>
                {t('common.clear')}
              </button>
              <button type="button" className="dp-foot-btn accent" onClick={() => pick(today)}>
                {t('calendar.today')}
              </button>
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}
