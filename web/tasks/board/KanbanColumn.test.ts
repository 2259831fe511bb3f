import { describe, expect, it } from 'vitest';
import { CARD_ESTIMATE_PX, cardsToDraw } from './KanbanColumn';

describe('a long column draws the cards near the view', () => {
  it.each([
    ['all drawn already', 500, 500, 100, 800, 500],
    ['the rest starts far below the view', 25, 500, 800 + 1200 + 1, 800, 25],
    ['the rest starts inside the view: one step of 25 covers the gap', 25, 500, 800 + 1200 - CARD_ESTIMATE_PX, 800, 50],
    ['the rest starts at the top of the view: whole steps fill view and distance ahead', 25, 500, 0, 800, 25 + 25],
    ['a jump far down draws up to there in one go', 25, 500, -20000, 800, 275],
    ['never more than the column holds', 25, 30, -20000, 800, 30],
    ['no layout: everything', 25, 500, null, 800, 500],
  ])('%s', (_case, limit, total, top, view, expected) => {
    expect(cardsToDraw(limit, total, top, view)).toBe(expected);
  });
});
