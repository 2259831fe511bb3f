import { describe, expect, it } from 'vitest';
import { CARD_ESTIMATE_PX as EST, firstCardsFor, rangeToDraw } from './KanbanColumn';

// The view is 800 px high; cards are drawn 1200 px ahead on both sides, so
// a band of 3200 px (35 cards) is covered. A jump first draws only the view
// and two cards on each side (13 cards).
describe('a long column draws the cards near the view', () => {
  it.each([
    ['all drawn already', [0, 500], 500, 100, null, null, [0, 500]],
    ['the rest starts far below the view', [0, 25], 500, 100, null, 800 + 1200 + 1, [0, 25]],
    ['the rest starts inside the distance ahead: one step of 25 covers it', [0, 25], 500, 100, null, 800 + 1200 - EST, [0, 50]],
    ['the rest starts at the top of the view: whole steps fill view and distance ahead', [0, 25], 500, -2000, null, 0, [0, 50]],
    ['a first draw that filled the view only is completed to a whole step', [0, 12], 500, 100, null, 100 + 12 * EST, [0, 25]],
    ['a jump to the end draws the last cards only', [0, 25], 500, -45000, null, -45000 + 25 * EST, [487, 500]],
    ['a jump into the middle draws around where it lands', [0, 25], 500, -20000, null, -20000 + 25 * EST, [215, 228]],
    ['a jump back up to the top draws the first cards again', [465, 500], 500, 0, 465 * EST, null, [0, 13]],
    ['scrolling up from there draws the cards just above, in whole steps', [465, 500], 500, -42000, -42000 + 465 * EST, null, [440, 500]],
    ['never more than the column holds', [0, 25], 30, -20000, null, -20000 + 25 * EST, [17, 30]],
    ['no layout: everything', [0, 25], 500, null, null, 0, [0, 500]],
  ])('%s', (_case, [start, end], total, listTop, above, below, [wantStart, wantEnd]) => {
    expect(rangeToDraw({ start, end }, total, listTop, above, below, 800)).toEqual({ start: wantStart, end: wantEnd });
  });
});

describe('a column draws first the cards that fill the view', () => {
  it.each([
    ['a 700 px view: as many of the shortest cards as fit, and one', 700, 12],
    ['a view taller than the first step: the step', 3000, 25],
    ['no view height yet: the first step', 0, 25],
  ])('%s', (_case, viewHeight, cards) => {
    expect(firstCardsFor(viewHeight)).toBe(cards);
  });
});
