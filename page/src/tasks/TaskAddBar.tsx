// The tasks view's one-line add bar. The field keeps its text itself (it is
// read when the task is added), so a key draws nothing of the page again: the
// engine's own editing is all a key costs.

import { memo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Icon } from '../shared/components/Icon';
import { toast } from '../shared/toast';
import { isTitleTooLong } from './taskRules';
import { newRecordId } from './taskIds';
import { taskStore } from './taskStore';
import { isComposing } from './usePopover';

export interface TaskAddBarProps {
  /** The date key the new task is added on. */
  date: string;
  onSchedule: () => void;
}

export const TaskAddBar = memo(function TaskAddBar({ date, onSchedule }: TaskAddBarProps) {
  const { t } = useTranslation();
  // An input method may still be composing the last syllable when the add
  // button is pressed: the composition is ended first and the task added with
  // the whole text once the field has it.
  const addInput = useRef<HTMLInputElement>(null);
  const composing = useRef(false);
  const addWhenComposed = useRef(false);

  const add = (text: string = addInput.current?.value ?? '') => {
    const title = text.trim();
    if (title === '') return;
    // The module would refuse it: the text stays in the field to be shortened.
    if (isTitleTooLong(title)) {
      toast.error(t('tasks.title_too_long'));
      return;
    }
    void taskStore.getState().addTask({ id: newRecordId(), title, completed: false, priority: 'medium', date });
    if (addInput.current) addInput.current.value = '';
  };

  return (
    <div className="task-add-bar card">
      <Icon name="plus" size={17} />
      <input
        ref={addInput}
        className="task-input"
        placeholder={t('tasks.placeholder')}
        onCompositionStart={() => {
          composing.current = true;
        }}
        onCompositionEnd={(e) => {
          composing.current = false;
          if (!addWhenComposed.current) return;
          addWhenComposed.current = false;
          add(e.currentTarget.value);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !isComposing(e)) {
            e.preventDefault();
            add();
          }
        }}
      />
      <button
        type="button"
        className="task-schedule-btn"
        title={t('tasks.add_schedule')}
        aria-label={t('tasks.add_schedule')}
        onClick={onSchedule}
      >
        <Icon name="calendar" size={17} />
      </button>
      <button
        type="button"
        className="btn btn-primary"
        // Pressing the button would take the focus from a field that is
        // still composing; the click below ends the composition itself.
        onMouseDown={(e) => {
          if (composing.current) e.preventDefault();
        }}
        onClick={() => {
          if (composing.current && addInput.current) {
            const field = addInput.current;
            addWhenComposed.current = true;
            field.blur();
            // An engine that ended the composition without telling.
            setTimeout(() => {
              if (!addWhenComposed.current) return;
              addWhenComposed.current = false;
              composing.current = false;
              add(field.value);
            }, 0);
            return;
          }
          add();
        }}
      >
        {t('common.add')}
      </button>
    </div>
  );
});
