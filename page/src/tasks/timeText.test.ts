import { describe, expect, it } from 'vitest';
import { formatMinutes, normalizeTimeText, parseTimeText, parseTypedTime, timePlusMinutes, toTwelveHour } from './timeText';

describe('time text', () => {
  it.each([
    ['09:30', 570],
    [' 9:05 ', 545],
    ['23:59', 1439],
    ['24:00', null],
    ['12:60', null],
    ['9:5', null],
    ['0930', null],
    ['', null],
  ])('parseTimeText(%j) = %j', (text, want) => expect(parseTimeText(text)).toBe(want));

  it.each([
    [-15, '23:45'],
    [1440, '00:00'],
    [545.4, '09:05'],
    [1439.6, '00:00'],
  ])('formatMinutes(%d) = %s', (m, want) => expect(formatMinutes(m)).toBe(want));

  it('normalises one-digit hours and falls back for what is no time', () => {
    expect(normalizeTimeText('9:05')).toBe('09:05');
    expect(normalizeTimeText('25:00')).toBe('09:00');
    expect(normalizeTimeText(undefined, '')).toBe('');
    expect(timePlusMinutes('23:30')).toBe('00:30');
    expect(timePlusMinutes('junk', 30)).toBe('09:30');
  });

  it.each([
    ['930', 'AM', 570],
    ['930', 'PM', 1290],
    ['12', 'AM', 0],
    ['12', 'PM', 720],
    ['0', 'PM', 0],
    ['2', 'PM', 840],
    ['25', 'AM', null],
    ['1:75', 'AM', null],
    ['13:05', 'AM', 785],
    ['12:345', 'AM', 34], // only the first four digits count: 1234 -> 12:34 in AM
    ['', 'AM', null],
  ] as const)('parseTypedTime(%j, %s) = %j', (text, half, want) => expect(parseTypedTime(text, half)).toBe(want));

  it('shows a 12-hour clock', () => {
    expect(toTwelveHour(0)).toEqual({ hour: 12, minutes: '00', half: 'AM' });
    expect(toTwelveHour(725)).toEqual({ hour: 12, minutes: '05', half: 'PM' });
    expect(toTwelveHour(13 * 60)).toEqual({ hour: 1, minutes: '00', half: 'PM' });
  });
});
