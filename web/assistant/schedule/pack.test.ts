import { describe, expect, it } from 'vitest';
import { packSubtasks } from './pack';

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const wall = (d: Date) =>
  `${d.getMonth() + 1}-${d.getDate()} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
const show = (due: Date, durations: (number | undefined)[]) => packSubtasks(due, durations).map((s) => `${wall(s.start)}~${wall(s.end)}`);

describe('packSubtasks', () => {
  // 2025-03-04 is a Tuesday, 2025-03-07 a Friday.
  it.each([
    ['Tuesday 10:30, 30 and 120 min', local(2025, 3, 4, 10, 30), [30, 120], ['3-3 16:00~3-3 16:30', '3-3 16:30~3-4 10:30']],
    ['Friday 18:00, 60, none and 90 min', local(2025, 3, 7, 18), [60, undefined, 90], ['3-7 13:30~3-7 14:30', '3-7 14:30~3-7 15:30', '3-7 15:30~3-7 17:00']],
    ['Tuesday 08:00, one of 600 min', local(2025, 3, 4, 8), [600], ['3-2 15:00~3-3 17:00']],
    ['17:00, 480 and 30 min', local(2025, 3, 4, 17), [480, 30], ['3-3 16:30~3-4 16:30', '3-4 16:30~3-4 17:00']],
    ['60 min ending at 10:00 starts at 09:00', local(2025, 3, 4, 10), [60], ['3-4 09:00~3-4 10:00']],
    ['a zero duration counts as 60', local(2025, 3, 4, 12), [0], ['3-4 11:00~3-4 12:00']],
  ])('%s', (_name, due, durations, expected) => {
    expect(show(due, durations)).toEqual(expected);
  });
});
