import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskStore } from './taskStore';
import { TasksView } from './TasksView';
import { ScheduleModal } from './ScheduleModal';
import type { Task } from './taskTypes';
import { i18n } from '../shared/i18n';
import { addToastListener } from '../shared/toast';

vi.mock('../shared/rpc', () => ({ rpc: vi.fn(async () => null) }));
import { rpc } from '../shared/rpc';
// Each row of the day's list works out its colour as it is drawn, which
// tells whether a change drew the list again.
vi.mock('./taskRules', async (actual) => {
  const rules = await actual<typeof import('./taskRules')>();
  return { ...rules, taskDisplayColor: vi.fn(rules.taskDisplayColor) };
});
import { taskDisplayColor } from './taskRules';

const DAY = '2025-03-07';
const task = (id: string, extra: Partial<Task> = {}): Task => ({ id, title: `T${id}`, completed: false, priority: 'medium', date: DAY, ...extra });

beforeEach(() => {
  vi.mocked(rpc).mockClear();
  taskStore.setState({
    tasks: [
      task('a'),
      task('b'),
      task('rep', { date: '2025-03-01', recurrence: { pattern: 'daily' }, title: 'Daily walk' }),
    ],
    _hydrated: true,
  });
});
afterEach(cleanup);

const composingEnter = (el: Element) => fireEvent.keyDown(el, { key: 'Enter', keyCode: 229, isComposing: true });

describe('Enter while an input method composes never submits', () => {
  it('in the add bar', () => {
    render(<TasksView initialDate={DAY} />);
    const input = screen.getByPlaceholderText('Add a new task...');
    fireEvent.change(input, { target: { value: '한국어' } });
    composingEnter(input);
    expect(rpc).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(vi.mocked(rpc).mock.calls[0][0]).toBe('corvane.todo.create');
    expect(vi.mocked(rpc).mock.calls[0][1]).toMatchObject({ title: '한국어', date: DAY, completed: false, priority: 'medium' });
  });

  it('in the schedule editor’s title', () => {
    const onClose = vi.fn();
    render(<ScheduleModal date={DAY} onClose={onClose} />);
    const input = screen.getByPlaceholderText('Add a task or schedule…');
    fireEvent.change(input, { target: { value: '회의' } });
    composingEnter(input);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onClose).toHaveBeenCalledOnce();
    const created = vi.mocked(rpc).mock.calls[0][1] as Record<string, unknown>;
    expect(created).toMatchObject({ title: '회의', type: 'schedule', startTime: '09:00', alarm: false, date: DAY });
    expect(created).not.toHaveProperty('recurrence');
  });

  it('in the in-place title edit', () => {
    render(<TasksView initialDate={DAY} />);
    fireEvent.doubleClick(screen.getByText('Ta'));
    const area = document.querySelector('textarea.task-title-edit')!;
    fireEvent.change(area, { target: { value: '새 제목' } });
    composingEnter(area);
    expect(rpc).not.toHaveBeenCalled();
    fireEvent.keyDown(area, { key: 'Enter' });
    expect(rpc).toHaveBeenCalledWith('corvane.todo.update', { id: 'a', patch: { title: '새 제목' } });
  });
});

describe('dragging', () => {
  function rowOf(text: string): HTMLElement {
    return screen.getByText(text).closest('.task-item') as HTMLElement;
  }
  const dt = () => ({ setData: () => {}, effectAllowed: '', dropEffect: '' });

  it('reorders the day’s own entries by their place among them', async () => {
    render(<TasksView initialDate={DAY} />);
    fireEvent.dragStart(rowOf('Tb'), { dataTransfer: dt() });
    fireEvent.dragOver(rowOf('Ta'), { dataTransfer: dt() });
    await act(async () => {
      fireEvent.drop(rowOf('Ta'), { dataTransfer: dt() });
    });
    expect(rpc).toHaveBeenCalledWith('corvane.todo.reorder', { date: DAY, from_index: 1, to_index: 0 });
    expect(taskStore.getState().tasks.map((t) => t.id)).toEqual(['rep', 'b', 'a']);
  });

  it('a repeating entry from another day is neither draggable nor a drop target', () => {
    render(<TasksView initialDate={DAY} />);
    const rep = rowOf('Daily walk');
    expect(rep.getAttribute('draggable')).toBe('false');
    expect(rowOf('Ta').getAttribute('draggable')).toBe('true');
    fireEvent.dragStart(rowOf('Ta'), { dataTransfer: dt() });
    fireEvent.dragOver(rep, { dataTransfer: dt() });
    fireEvent.drop(rep, { dataTransfer: dt() });
    expect(rep.className).not.toContain('drag-over');
    expect(rpc).not.toHaveBeenCalled();
  });
});

describe('the add field', () => {
  it('draws nothing again while typing, and the list once the task is added', () => {
    let commits = 0;
    render(
      <Profiler id="tasks" onRender={() => void commits++}>
        <TasksView initialDate={DAY} />
      </Profiler>,
    );
    const input = screen.getByPlaceholderText('Add a new task...') as HTMLInputElement;
    vi.mocked(taskDisplayColor).mockClear();
    commits = 0;
    for (const text of ['B', 'Bu', 'Buy', 'Buy milk']) fireEvent.change(input, { target: { value: text } });
    expect(input.value).toBe('Buy milk');
    expect(commits).toBe(0);
    expect(taskDisplayColor).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(input.value).toBe('');
    expect(screen.getByText('Buy milk')).toBeTruthy();
    expect(taskDisplayColor).toHaveBeenCalled();
  });
});

describe('a title over the todo module’s 4,096 bytes stays where it was typed', () => {
  // 4,096 bytes each, Korean syllables being three.
  const atLimit = ['a'.repeat(4096), '가'.repeat(1365) + 'a'];
  const overLimit = ['a'.repeat(4097), '가'.repeat(1366), ' ' + '😀'.repeat(1024) + 'a '];
  const entries: Array<{ name: string; type: (text: string) => { field: () => HTMLInputElement | HTMLTextAreaElement; closed: () => boolean } }> = [
    {
      name: 'the add field',
      type: (text) => {
        render(<TasksView initialDate={DAY} />);
        const input = screen.getByPlaceholderText('Add a new task...') as HTMLInputElement;
        fireEvent.change(input, { target: { value: text } });
        fireEvent.keyDown(input, { key: 'Enter' });
        return { field: () => input, closed: () => input.value === '' };
      },
    },
    {
      name: 'the title editor, Enter',
      type: (text) => {
        render(<TasksView initialDate={DAY} />);
        fireEvent.doubleClick(screen.getByText('Ta'));
        const area = () => document.querySelector('textarea.task-title-edit') as HTMLTextAreaElement;
        fireEvent.change(area(), { target: { value: text } });
        fireEvent.keyDown(area(), { key: 'Enter' });
        return { field: area, closed: () => area() === null };
      },
    },
    {
      name: 'the title editor, leaving it',
      type: (text) => {
        render(<TasksView initialDate={DAY} />);
        fireEvent.doubleClick(screen.getByText('Ta'));
        const area = () => document.querySelector('textarea.task-title-edit') as HTMLTextAreaElement;
        fireEvent.change(area(), { target: { value: text } });
        fireEvent.blur(area());
        return { field: area, closed: () => area() === null };
      },
    },
    {
      name: 'the schedule editor',
      type: (text) => {
        const onClose = vi.fn();
        render(<ScheduleModal date={DAY} onClose={onClose} />);
        const input = screen.getByPlaceholderText('Add a task or schedule…') as HTMLInputElement;
        fireEvent.change(input, { target: { value: text } });
        fireEvent.keyDown(input, { key: 'Enter' });
        return { field: () => input, closed: () => onClose.mock.calls.length > 0 };
      },
    },
  ];

  it.each(entries)('$name', ({ type }) => {
    const toasts: string[] = [];
    const off = addToastListener((item) => toasts.push(`${item.type}: ${item.message}`));
    try {
      for (const text of overLimit) {
        const entry = type(text);
        expect(entry.closed(), text.slice(0, 12)).toBe(false);
        expect(entry.field().value).toBe(text);
        expect(rpc).not.toHaveBeenCalled();
        expect(toasts.splice(0)).toEqual([`error: ${i18n.t('tasks.title_too_long')}`]);
        cleanup();
      }
      for (const text of atLimit) {
        const entry = type(text);
        expect(entry.closed()).toBe(true);
        const sent = vi.mocked(rpc).mock.calls.map(([, p]) => p as { title?: string; patch?: { title?: string } });
        expect(sent.map((p) => p.title ?? p.patch?.title)).toEqual([text]);
        expect(toasts).toEqual([]);
        vi.mocked(rpc).mockClear();
        cleanup();
        taskStore.setState({ tasks: [task('a')] });
      }
    } finally {
      off();
    }
  });
});
