// A time-of-day button with a popover: large readout, 15-minute steps, an
// AM/PM switch, a day slider and typing. It keeps no value of its own.

import { useEffect, useMemo, useState, type ChangeEvent, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from '../shared/components/Icon';
import { oklchCss } from '../shared/colour';
import {
  clampMinutes,
  formatMinutes,
  normalizeTimeText,
  parseTimeText,
  parseTypedTime,
  toTwelveHour,
  type DayHalf,
} from './timeText';
import { isComposing, usePopover } from './usePopover';

function accentHueChroma(): { h: number; c: number } {
  const css = typeof document !== 'undefined' ? getComputedStyle(document.documentElement) : null;
  const h = parseFloat(css?.getPropertyValue('--accent-h') ?? '');
  const c = parseFloat(css?.getPropertyValue('--accent-c') ?? '');
  return { h: Number.isFinite(h) ? h : 55, c: Number.isFinite(c) ? c : 0.09 };
}

/** The slider's track: the accent, dark at both ends and light at midday (computed here, the engine has no oklch()). */
export function sliderTrack(h: number, c: number): string {
  const stops: [number, number, number][] = [
    [0, 0.31, 0.5],
    [28, 0.58, 0.85],
    [52, 0.9, 1],
    [78, 0.62, 0.85],
    [100, 0.29, 0.5],
  ];
  return `linear-gradient(to right, ${stops.map(([at, l, k]) => `${oklchCss(l, c * k, h)} ${at}%`).join(', ')})`;
}

export interface TimePickerProps {
  value: string | null | undefined;
  onChange: (value: string) => void;
}

export function TimePicker({ value, onChange }: TimePickerProps) {
  const minutes = parseTimeText(normalizeTimeText(value ?? '', '09:00')) ?? 540;
  const shown = toTwelveHour(minutes);
  const pop = usePopover('above', 254, 120);
  const [typed, setTyped] = useState<string | null>(null);
  // What is typed is read in the half shown when typing began: "13" on the way
  // to "137" commits 1 PM for a moment, and the 37 must not then land in PM.
  const [typingHalf, setTypingHalf] = useState<DayHalf | null>(null);
  const track = useMemo(() => (pop.open ? sliderTrack(accentHueChroma().h, accentHueChroma().c) : ''), [pop.open]);

  const commit = (m: number) => onChange(formatMinutes(clampMinutes(m)));

  // Escape anywhere else closes the popover and goes on to the page (the editor closes too).
  const setPopOpen = pop.setOpen;
  useEffect(() => {
    if (!pop.open) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') setPopOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [pop.open, setPopOpen]);

  const onType = (e: ChangeEvent<HTMLInputElement>) => {
    const text = e.target.value.replace(/[^\d:]/g, '').slice(0, 5);
    setTyped(text);
    const m = parseTypedTime(text, typingHalf ?? shown.half);
    if (m !== null) commit(m);
  };
  const onTypeKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposing(e)) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      e.currentTarget.blur();
    } else if (e.key === 'Escape') {
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      setTyped(null);
      e.currentTarget.blur();
    }
  };

  return (
    <div className="timefield" ref={pop.wrapRef}>
      <button
        type="button"
        className="timebtn"
        aria-haspopup="dialog"
        aria-expanded={pop.open}
        onClick={() => pop.setOpen(!pop.open)}
      >
        <Icon name="clock" size={15} />
        <span className="h-num">
          {shown.hour}:{shown.minutes}
        </span>
        <span className="timebtn-ap">{shown.half}</span>
      </button>
      {pop.open &&
        createPortal(
          <div className="timepop" role="dialog" aria-label="Pick a time" ref={pop.popRef} style={pop.style}>
            <div className="time-readout">
              <button type="button" className="time-step" title="15 minutes earlier" onClick={() => commit(minutes - 15)}>
                <Icon name="chevronLeft" size={15} />
              </button>
              <div className="time-big">
                <input
                  className="time-input h-num"
                  inputMode="numeric"
                  aria-label="Type a time"
                  value={typed ?? `${shown.hour}:${shown.minutes}`}
                  placeholder={`${shown.hour}:${shown.minutes}`}
                  onFocus={(e) => {
                    setTyped('');
                    setTypingHalf(shown.half);
                    e.currentTarget.select();
                  }}
                  onBlur={() => {
                    setTyped(null);
                    setTypingHalf(null);
                  }}
                  onChange={onType}
                  onKeyDown={onTypeKey}
                />
                <button type="button" className="time-ap" title="Toggle AM / PM" onClick={() => commit((minutes + 720) % 1440)}>
                  {shown.half}
                </button>
              </div>
              <button type="button" className="time-step" title="15 minutes later" onClick={() => commit(minutes + 15)}>
                <Icon name="chevronRight" size={15} />
              </button>
            </div>
            <input
              type="range"
              className="tf-slider"
              aria-label="Time of day"
              min={0}
              max={1425}
              step={15}
              value={Math.min(minutes, 1425)}
              style={{ background: track }}
              onChange={(e) => commit(Number(e.target.value))}
            />
            <div className="time-ticks">
              <span>12AM</span>
              <span>6</span>
              <span>12PM</span>
              <span>6</span>
              <span>12AM</span>
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}
