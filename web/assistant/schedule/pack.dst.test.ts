// Packing on the local calendar across a daylight-saving change (Europe/Berlin:
// clocks go forward on 2025-03-30 and back on 2025-10-26).
import { afterAll, describe, expect, it } from 'vitest';
import { packSubtasks } from './pack';

// Set before any date below is built.
const savedTz = process.env.TZ;
process.env.TZ = 'Europe/Berlin';
afterAll(() => {
  process.env.TZ = savedTz;
});

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const wall = (d: Date) =>
  `${d.getMonth() + 1}-${d.getDate()} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
const show = (due: Date, durations: number[]) => packSubtasks(due, durations).map((s) => `${wall(s.start)}~${wall(s.end)}`);

describe('packSubtasks across a daylight-saving change', () => {
  it('keeps the working hours on the local calendar', () => {
    // Clocks go forward on Sunday 2025-03-30 and back on 2025-10-26.
    expect(local(2025, 3, 29).getTimezoneOffset()).not.toBe(local(2025, 3, 31).getTimezoneOffset());
    expect(show(local(2025, 3, 31, 10), [120])).toEqual(['3-30 16:00~3-31 10:00']);
    expect(show(local(2025, 3, 31, 9, 30), [600])).toEqual(['3-29 15:30~3-31 09:30']);
    expect(show(local(2025, 10, 27, 9), [60, 60])).toEqual(['10-26 15:00~10-26 16:00', '10-26 16:00~10-27 09:00']);
  });
});
