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
  // Each keystroke commits at once, read in the half shown when typing began.
  it.each([
    ['21:30', '25', ['14:00']], // 2 then 5 keeps 2:00
    ['21:30', '137', ['13:00', '13:00', '13:37']],
    ['09:00', '137', ['01:00', '13:00', '01:37']],
    ['09:00', '145', ['01:00', '14:00', '01:45']],
    ['09:00', '159', ['01:00', '15:00', '01:59']],
    ['09:00', '0137', ['00:00', '01:00', '00:13', '01:37']],
    ['09:00', '1230', ['01:00', '00:00', '01:23', '00:30']],
  ])('from %s, typing %s commits %j', (initial, keys, want) => {
    const seen: string[] = [];
    render(<Harness initial={initial} seen={seen} />);
    fireEvent.click(screen.getByRole('button', { expanded: false }));
    const input = screen.getByLabelText('Type a time');
    fireEvent.focus(input);
    for (let n = 1; n <= keys.length; n++) fireEvent.change(input, { target: { value: keys.slice(0, n) } });
    expect(seen).toEqual(want);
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
