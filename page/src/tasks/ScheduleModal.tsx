// The dialog that adds an entry for a date or edits one: a time makes it a
// schedule, an optional end, an alarm and a repeat rule.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { Icon } from '../shared/components/Icon';
import { MenuPopover } from '../shared/components/MenuPopover';
import { toast } from '../shared/toast';
import { DatePicker } from './DatePicker';
import { TimePicker } from './TimePicker';
import { isTitleTooLong } from './taskRules';
import { taskStore } from './taskStore';
import { newRecordId } from './taskIds';
import { timePlusMinutes } from './timeText';
import { isComposing } from './usePopover';
import type { Task, TaskPatch } from './taskTypes';

export const REPEAT_CHOICES = ['none', 'daily', 'weekly', 'monthly', 'yearly'] as const;
export type RepeatChoice = (typeof REPEAT_CHOICES)[number];

export interface ScheduleForm {
  title: string;
  useTime: boolean;
  startTime: string;
  hasEnd: boolean;
  endTime: string;
  alarm: boolean;
  repeat: RepeatChoice;
  until: string;
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function initialForm(task: Task | null | undefined): ScheduleForm {
  if (!task) return { title: '', useTime: true, startTime: '09:00', hasEnd: false, endTime: '', alarm: false, repeat: 'none', until: '' };
  const pattern = task.recurrence?.pattern;
  return {
    title: task.title,
    useTime: nonEmpty(task.startTime),
    startTime: nonEmpty(task.startTime) ? task.startTime : '09:00',
    hasEnd: nonEmpty(task.endTime),
    endTime: nonEmpty(task.endTime) ? task.endTime : '',
    alarm: task.alarm === true,
    repeat: (REPEAT_CHOICES as readonly string[]).includes(pattern ?? '') ? (pattern as RepeatChoice) : 'none',
    until: nonEmpty(task.recurrence?.until) ? (task.recurrence!.until as string) : '',
  };
}

/** The fields a save writes, from the form. */
export function formFields(f: ScheduleForm): TaskPatch {
  return {
    title: f.title.trim(),
    type: f.useTime ? 'schedule' : 'todo',
    startTime: f.useTime ? f.startTime : null,
    endTime: f.useTime && f.hasEnd && f.endTime !== '' ? f.endTime : null,
    alarm: f.useTime ? f.alarm : false,
    recurrence: f.repeat === 'none' ? null : f.until !== '' ? { pattern: f.repeat, until: f.until } : { pattern: f.repeat },
  };
}

export interface ScheduleModalProps {
  date: string;
  task?: Task | null;
  onClose: () => void;
}

export function ScheduleModal({ date, task, onClose }: ScheduleModalProps) {
  const { t } = useTranslation();
  const [form, setForm] = useState<ScheduleForm>(() => initialForm(task));
  const titleRef = useRef<HTMLInputElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const set = (patch: Partial<ScheduleForm>) => setForm((f) => ({ ...f, ...patch }));

  useEffect(() => titleRef.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const save = () => {
    if (form.title.trim() === '') return;
    // The module would refuse it: the editor stays open with the text.
    if (isTitleTooLong(form.title.trim())) {
      toast.error(t('tasks.title_too_long'));
      return;
    }
    const fields = formFields(form);
    const store = taskStore.getState();
    if (task) void store.updateTask(task.id, fields);
    else {
      const created: Record<string, unknown> = { id: newRecordId(), completed: false, priority: 'medium', date, ...fields };
      for (const k of Object.keys(created)) if (created[k] === null) delete created[k];
      void store.addTask(created as unknown as Task);
    }
    onClose();
  };

  const onTitleKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' && !isComposing(e)) {
      e.preventDefault();
      save();
    }
  };

  // At the document's end: the dashboard's content area is a layout
  // containment boundary and would keep the overlay off the sidebar.
  return createPortal(
      <div className="modal-overlay" onClick={onClose}>
        <div className="task-modal schedule-modal" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
          <h3>
            <Icon name="calendar" size={17} />
            {task ? t('tasks.edit_schedule') : t('tasks.add_entry')}
          </h3>
          <input
            ref={titleRef}
            className="schedule-input"
            placeholder={t('tasks.entry_placeholder')}
            value={form.title}
            onChange={(e) => set({ title: e.target.value })}
            onKeyDown={onTitleKey}
          />
          <div className="schedule-row">
            <label className="schedule-checkbox-label" title={t('tasks.schedule_set_time_hint')}>
              <input type="checkbox" checked={form.useTime} onChange={(e) => set({ useTime: e.target.checked })} />
              {t('tasks.schedule_use_time')}
            </label>
            {form.useTime && <TimePicker value={form.startTime} onChange={(v) => set({ startTime: v })} />}
          </div>
          {form.useTime && (
            <>
              <div className="schedule-row">
                <label className="schedule-checkbox-label">
                  <input
                    type="checkbox"
                    checked={form.hasEnd}
                    onChange={(e) =>
                      set(
                        e.target.checked && form.endTime === ''
                          ? { hasEnd: true, endTime: timePlusMinutes(form.startTime, 60) }
                          : { hasEnd: e.target.checked },
                      )
                    }
                  />
                  {t('tasks.schedule_end')}
                </label>
                {form.hasEnd && (
                  <TimePicker value={form.endTime || timePlusMinutes(form.startTime, 60)} onChange={(v) => set({ endTime: v })} />
                )}
              </div>
              <div className="schedule-row">
                <label className="schedule-checkbox-label">
                  <input type="checkbox" checked={form.alarm} onChange={(e) => set({ alarm: e.target.checked })} />
                  {t('tasks.schedule_alarm')}
                </label>
                <span className="schedule-alarm-hint">{t('tasks.schedule_alarm_hint')}</span>
              </div>
            </>
          )}
          <div className="schedule-row">
            <span>{t('tasks.schedule_repeat')}</span>
            <MenuPopover
              width={150}
              button={(open, toggle) => (
                <button type="button" className="schedule-select" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
                  <span>{t(`tasks.repeat_${form.repeat}`)}</span>
                  <Icon name="chevronDown" size={14} />
                </button>
              )}
            >
              {REPEAT_CHOICES.map((r) => (
                <button
                  key={r}
                  type="button"
                  role="menuitem"
                  className="menu-item"
                  data-on={form.repeat === r ? 'true' : 'false'}
                  onClick={() => set({ repeat: r })}
                >
                  {t(`tasks.repeat_${r}`)}
                </button>
              ))}
            </MenuPopover>
          </div>
          {form.repeat !== 'none' && (
            <div className="schedule-row">
              <span>{t('tasks.schedule_until')}</span>
              <DatePicker value={form.until} onChange={(v) => set({ until: v })} />
            </div>
          )}
          <div className="modal-actions">
            <button type="button" className="btn btn-soft btn-cancel" onClick={onClose}>
              {t('common.cancel')}
            </button>
            <button type="button" className="btn btn-primary" onClick={save}>
              {task ? t('common.save') : t('common.add')}
            </button>
          </div>
        </div>
      </div>,
    document.body,
  );
}
