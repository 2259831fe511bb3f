import { describe, expect, it } from 'vitest';
import { normalizeBreakdown, normalizeConversation, normalizePreferences, normalizeSchedule, normalizeTaskDraft } from './normalize';

describe('normalizeTaskDraft over hostile model output', () => {
  it.each([
    ['not an object', 'text', null],
    ['an array', [{ title: 'x' }], null],
    ['no title', { importance: 'high' }, null],
    ['blank title', { title: '   ' }, null],
    ['title an object', { title: { evil: true } }, null],
    ['minimal', { title: ' 开会 ' }, { title: '开会', importance: 'medium', tags: [] }],
  ])('%s', (_name, input, expected) => {
    expect(normalizeTaskDraft(input)).toEqual(expected);
  });

  it('cuts a long title to 200 characters without splitting a character', () => {
    const draft = normalizeTaskDraft({ title: '😀'.repeat(300) });
    expect(Array.from(draft!.title)).toHaveLength(200);
    expect(draft!.title.endsWith('😀')).toBe(true);
  });

  it('keeps only valid fields', () => {
    const draft = normalizeTaskDraft({
      title: 'x',
      startDate: 'tomorrow-ish',
      dueDate: '2025-03-06T08:00:00Z',
      duration: 'NaN',
      importance: 'urgent!!',
      tags: ['a', 3, null, { x: 1 }, 'a', ''],
      allDay: 'yes',
      description: 42,
      followUpQuestion: '<b>?</b>',
    });
    expect(draft).toEqual({ title: 'x', dueDate: '2025-03-06T08:00:00.000Z', importance: 'medium', tags: ['a', '3'], followUpQuestion: '<b>?</b>' });
  });

  it.each([
    [30, 30],
    [29.6, 30],
    ['45', 45],
    [-5, undefined],
    [1441, undefined],
    [Infinity, undefined],
    [null, undefined],
  ])('duration %s becomes %s', (input, expected) => {
    expect(normalizeTaskDraft({ title: 'x', duration: input })?.duration).toBe(expected);
  });
});

describe('breakdown and schedule payloads', () => {
  it('drops subtasks without a title and keeps a parent without an id', () => {
    expect(
      normalizeBreakdown({
        parentTask: { title: '写报告', id: '' },
        subtasks: [{ title: 'a', duration: 30, importance: 'bogus' }, { duration: 10 }, 'b', { title: 'c', duration: -1 }],
      }),
    ).toEqual({ parentTask: { title: '写报告' }, subtasks: [{ title: 'a', duration: 30, importance: 'medium' }, { title: 'c' }] });
    expect(normalizeBreakdown(null)).toBeNull();
    expect(normalizeBreakdown({ subtasks: 'many' })).toEqual({ subtasks: [] });
  });

  it('fills missing levels and drops items without an id', () => {
    expect(
      normalizeSchedule({
        mapped: { L4: [{ id: 't1', title: 'A', score: '7.5', suggestedDueDate: 'x' }, { title: 'no id' }], L2: 'x' },
        suggestions: [{ suggestion: 'go' }, 5, 'plain'],
      }),
    ).toEqual({ mapped: { L4: [{ id: 't1', title: 'A', score: 7.5 }], L3: [], L2: [] }, suggestions: [{ suggestion: 'go' }, { suggestion: 'plain' }] });
    expect(normalizeSchedule('nothing')).toBeNull();
  });

  it('keeps only valid preference fields', () => {
    expect(normalizePreferences({ chronotype: 'lark', energySlots: [{ level: 'L4', start: '25:00', end: '26:00', color: '#FF4D4F' }] })).toEqual({});
    expect(normalizePreferences({ chronotype: 'night_owl' })).toEqual({ chronotype: 'night_owl' });
  });
});

describe('normalizeConversation', () => {
  it('ignores a stored value that is not a list and drops unreadable entries', () => {
    expect(normalizeConversation({ messages: [] })).toBeNull();
    expect(
      normalizeConversation([
        { id: 'a', role: 'user', content: 'hi', timestamp: 1 },
        { id: 'b', role: 'system', content: 'x', timestamp: 2 },
        null,
        { id: 'c', role: 'assistant', content: 'ok', timestamp: 3, taskDraft: { title: '' } },
      ]),
    ).toEqual([
      { id: 'a', role: 'user', content: 'hi', timestamp: 1 },
      { id: 'c', role: 'assistant', content: 'ok', timestamp: 3 },
    ]);
  });
});
