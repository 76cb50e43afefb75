import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ScheduleModal } from './ScheduleModal';
import { TimePicker } from './TimePicker';
import '../shared/i18n';

vi.mock('../shared/rpc', () => ({ rpc: vi.fn(async () => null) }));

afterEach(cleanup);

function Harness({ initial, seen }: { initial: string; seen: string[] }) {
  const [v, setV] = useState(initial);
  return (
    <TimePicker
      value={v}
      onChange={(x) => {
        seen.push(x);
        setV(x);
      }}
    />
  );
}

describe('time picker', () => {
  it('typing commits as soon as the text is a time in the current half; 2 then 5 keeps 2:00', () => {
    const seen: string[] = [];
    render(<Harness initial="21:30" seen={seen} />);
    fireEvent.click(screen.getByRole('button', { expanded: false }));
    const input = screen.getByLabelText('Type a time');
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: '2' } });
    fireEvent.change(input, { target: { value: '25' } });
    expect(seen).toEqual(['14:00']);
  });

  it('steps stop at the ends of the day and the half toggles by twelve hours', () => {
    const seen: string[] = [];
    render(<Harness initial="23:50" seen={seen} />);
    fireEvent.click(screen.getByRole('button', { expanded: false }));
    fireEvent.click(screen.getByTitle('15 minutes later'));
    fireEvent.click(screen.getByTitle('Toggle AM / PM'));
    expect(seen).toEqual(['23:59', '11:59']);
  });

  it('shows 9:00 AM for a value that is no time, without reporting a change', () => {
    const seen: string[] = [];
    render(<Harness initial="25:00" seen={seen} />);
    expect(screen.getByRole('button', { expanded: false }).textContent).toBe('9:00AM');
    expect(seen).toEqual([]);
  });
});

describe('schedule editor keys', () => {
  it('Escape in the open date popover closes only the popover; a second Escape closes the editor', () => {
    const onClose = vi.fn();
    render(<ScheduleModal date="2025-03-07" task={{ id: 'x', title: 'x', completed: false, priority: 'medium', date: '2025-03-07', recurrence: { pattern: 'weekly' } }} onClose={onClose} />);
    fireEvent.click(document.querySelector('.dp-trigger')!);
    expect(document.querySelector('.dp-pop')).not.toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(document.querySelector('.dp-pop')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledOnce();
  });
});
