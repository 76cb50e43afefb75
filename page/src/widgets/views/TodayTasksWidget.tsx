// The today-tasks widget: today's tasks, ticked off with a click.

import { useTranslation } from 'react-i18next';
import { WidgetFrame, useWidgetChrome, useWidgetGeometry } from '../chrome';
import { useTodayDate } from '../../shared/useTodayDate';
import { isDoneOn, sortCompletedLast, tasksOn } from '../../tasks/taskRules';
import { taskStore, useTaskStore } from '../../tasks/taskStore';
import { useWidgetTaskRefresh } from './useWidgetTaskRefresh';
import './widgetViews.css';

export function TodayTasksWidget() {
  const { t } = useTranslation();
  useWidgetGeometry('todayTasks');
  const chrome = useWidgetChrome('todayTasks', 'tasks');
  useWidgetTaskRefresh();
  const today = useTodayDate();
  const tasks = useTaskStore((s) => s.tasks);
  const list = sortCompletedLast(tasksOn(tasks, today));
  const open = list.filter((x) => !x.completed).length;
  const subtitle =
    list.length === 0
      ? t('widget.today_title')
      : `${t('widget.today_title')} · ${open > 0 ? t('widget.remaining', { count: open }) : t('widget.all_done')}`;

  return (
    <WidgetFrame
      id="todayTasks"
      chrome={chrome}
      title={
        <div className="widget-header-text">
          <div className="widget-date">{today}</div>
          <div className="widget-subtitle">{subtitle}</div>
        </div>
      }
    >
      <div className="widget-divider" {...chrome.dragProps} />
      <div className="widget-task-list">
        {list.length === 0 ? (
          <div className="widget-empty">{t('widget.empty')}</div>
        ) : (
          list.map((task) => {
            const done = isDoneOn(task, today);
            return (
              <button
                key={task.id}
                type="button"
                className={`widget-task-row${done ? ' done' : ''}`}
                onClick={() => void taskStore.getState().toggleTask(task.id, today)}
              >
                <span className={`widget-check${done ? ' checked' : ''}`}>{done ? '✓' : ''}</span>
                <span className="widget-task-title">
                  {task.i18nKey ? t(`seed.tasks.${task.i18nKey}.title`, { defaultValue: task.title }) : task.title}
                </span>
              </button>
            );
          })
        )}
      </div>
    </WidgetFrame>
  );
}
