import { describe, expect, it } from 'vitest';
import type { InstanceRecord, Reminder } from '../model/types';
import { iso, makeTask } from '../testing/makeTask';
import {
  createForm,
  createInput,
  diffReminders,
  durationChoiceOf,
  editForm,
  historyCells,
  savedDuration,
  savedRule,
  savedTitle,
  updatePatch,
  validateForm,
  withDuration,
  withStart,
  withStatus,
  withTag,
  type TaskForm,
} from './form';

const form = (fields: Partial<TaskForm>): TaskForm => ({ ...createForm({}), title: '任务', ...fields });

describe('linked times', () => {
  it('a create window with defaultDue starts at that time with 1小时 and saves it with duration 60', () => {
    const due = iso(2025, 3, 5, 9, 30);
    const f = { ...createForm({ defaultDue: due }), title: '写周报' };
    expect([f.start, f.due, f.duration]).toEqual(['2025-03-05T09:30', '2025-03-05T09:30', 60]);
    const input = createInput(f, 3);
    expect([input.startDate, input.dueDate, input.duration, input.order]).toEqual([due, due, 60, 3]);
  });

  it.each([
    ['a new start moves the due by the preset', withStart(form({ duration: 30 }), '2025-03-05T10:00'), '2025-03-05T10:30'],
    ['a preset moves the due from the start', withDuration(form({ start: '2025-03-05T23:00' }), 120), '2025-03-06T01:00'],
    ['custom keeps the due', withDuration(form({ start: '2025-03-05T10:00', due: '2025-03-07T08:00' }), 'custom'), '2025-03-07T08:00'],
    ['a start under custom leaves the due', withStart(form({ duration: 'custom', due: '2025-03-07T08:00' }), '2025-03-05T10:00'), '2025-03-07T08:00'],
  ])('%s', (_name, f, due) => {
    expect(f.due).toBe(due);
  });

  it.each([
    ['25 hours custom saves no duration', { duration: 'custom', start: '2025-03-05T09:00', due: '2025-03-06T10:00' }, null],
    ['24 hours custom saves 1440', { duration: 'custom', start: '2025-03-05T09:00', due: '2025-03-06T09:00' }, 1440],
    ['custom without a start saves none', { duration: 'custom', start: '', due: '2025-03-06T09:00' }, null],
    ['a preset saves its minutes', { duration: 30 }, 30],
  ] as const)('%s', (_name, fields, expected) => {
    expect(savedDuration(form(fields as Partial<TaskForm>))).toBe(expected);
  });

  it.each([
    ['no dates', {}, 60],
    ['due only', { dueDate: iso(2025, 3, 5, 10) }, 'custom'],
    ['start only', { startDate: iso(2025, 3, 5, 10) }, 60],
    ['a preset span', { startDate: iso(2025, 3, 5, 10), dueDate: iso(2025, 3, 5, 10, 30) }, 30],
    ['another span with a preset duration', { startDate: iso(2025, 3, 5, 10), dueDate: iso(2025, 3, 5, 10, 45), duration: 120 }, 120],
    ['another span', { startDate: iso(2025, 3, 5, 10), dueDate: iso(2025, 3, 5, 10, 45), duration: 45 }, 'custom'],
  ] as const)('duration choice of a task with %s', (_name, fields, expected) => {
    expect(durationChoiceOf(makeTask(fields))).toBe(expected);
  });
});

describe('checks', () => {
  it.each([
    ['201 characters', { title: '字'.repeat(201) }, { title: '标题不能超过200个字符' }],
    ['200 characters', { title: '字'.repeat(200) }, {}],
    ['blanks only', { title: '   ' }, { title: '任务标题不能为空' }],
    ['a due before the start', { start: '2025-03-05T10:00', due: '2025-03-05T09:00', duration: 'custom' }, { due: '截止时间不能早于开始时间' }],
    ['a daily task over two days', { repeat: true, freq: 'daily', start: '2025-03-05T23:00', due: '2025-03-06T01:00' }, { recurrence: '跨天任务不能按天重复' }],
    ['a recurring task without dates', { repeat: true, freq: 'weekly' }, { recurrence: '重复任务必须同时设置开始时间和截止时间' }],
    ['every error at once', { title: '', start: '2025-03-05T10:00', due: '2025-03-04T10:00', repeat: true, freq: 'daily' }, { title: '任务标题不能为空', due: '截止时间不能早于开始时间', recurrence: '跨天任务不能按天重复' }],
  ] as const)('%s', (_name, fields, expected) => {
    const errors = validateForm(form(fields as Partial<TaskForm>));
    expect(Object.fromEntries(Object.entries(errors).filter(([, v]) => v))).toEqual(expected);
  });
});

describe('titles', () => {
  it.each([
    ['create', '明天下午3点开会', '开会'],
    ['create', '  写周报 ', '写周报'],
    ['edit', '周五前提交报告', '周五前提交报告'],
    ['edit', '每天喝水', '每天喝水'],
  ] as const)('%s mode saves %s as %s', (mode, title, saved) => {
    expect(savedTitle(title, mode)).toBe(saved);
  });
});

describe('recurrence', () => {
  it.each([
    ['loaded weekdays are written back', { weekdays: [2], start: '2025-03-02T09:00' }, [2]],
    ['a new task starting on a Sunday', { start: '2025-03-02T09:00' }, [6]],
    ['a new task starting on a Monday', { start: '2025-03-03T09:00' }, [0]],
    ['no start, no weekdays', {}, undefined],
  ] as const)('weekly: %s', (_name, fields, byweekday) => {
    const rule = savedRule(form({ repeat: true, freq: 'weekly', ...(fields as Partial<TaskForm>) }));
    expect(rule).toEqual(byweekday ? { freq: 'weekly', interval: 1, byweekday } : { freq: 'weekly', interval: 1 });
  });

  it('a weekly task loaded with byweekday [2] saves [2], interval 1 and no end or count', () => {
    const task = makeTask({
      startDate: iso(2025, 3, 5, 9),
      dueDate: iso(2025, 3, 5, 10),
      recurrenceRule: { freq: 'weekly', interval: 3, byweekday: [2] },
      recurrenceEnd: iso(2025, 12, 1),
      recurrenceCount: 9,
    });
    const patch = updatePatch(editForm(task), task);
    expect([patch.recurrenceRule, patch.recurrenceEnd, patch.recurrenceCount]).toEqual([{ freq: 'weekly', interval: 1, byweekday: [2] }, null, null]);
  });

  it('repeat off saves no rule', () => {
    expect(savedRule(form({ repeat: false, freq: 'weekly' }))).toBeNull();
  });
});

describe('edit saves', () => {
  it('removing every checklist item saves checklist null; a create leaves it out', () => {
    const task = makeTask({ checklist: [{ id: 'c1', text: '买菜', checked: false, order: 0 }] });
    const f = { ...editForm(task), checklist: [] };
    expect(updatePatch(f, task).checklist).toBeNull();
    expect('checklist' in createInput(form({}), 0)).toBe(false);
  });

  it.each([
    ['unchanged status sends no state', {}, {}, {}],
    ['a new status sends state and completion time', { taskState: 'todo' }, { status: 'in_progress' }, { taskState: 'in_progress', completedAt: null }],
    ['done sends the chosen completion time', { taskState: 'todo' }, { status: 'done', completedAt: '2025-03-05T18:00' }, { taskState: 'done', completedAt: iso(2025, 3, 5, 18) }],
    ['a changed completion time of a done task', { taskState: 'done', completedAt: iso(2025, 3, 5, 18) }, { completedAt: '2025-03-05T19:00' }, { completedAt: iso(2025, 3, 5, 19) }],
    ['a new parent', {}, { parentId: 'p1' }, { parentId: 'p1' }],
    ['a cleared parent', { parentId: 'p1' }, { parentId: '' }, { parentId: null }],
  ] as const)('%s', (_name, taskFields, formFields, expected) => {
    const task = makeTask(taskFields);
    const patch = updatePatch({ ...editForm(task), ...(formFields as Partial<TaskForm>) }, task) as Record<string, unknown>;
    const extra = Object.fromEntries(['taskState', 'completedAt', 'parentId'].filter((k) => k in patch).map((k) => [k, patch[k]]));
    expect(extra).toEqual(expected);
  });

  it('status rules: done fills the completion time once, another status empties it', () => {
    const task = makeTask({ dueDate: iso(2025, 3, 5, 10) });
    const done = withStatus(editForm(task), 'done', task);
    expect(done.completedAt).toBe('2025-03-05T10:00');
    expect(withStatus(done, 'review', task).completedAt).toBe('');
    const now = new Date(2025, 5, 1, 8, 0);
    expect(withStatus(editForm(makeTask()), 'done', makeTask(), now).completedAt).toBe('2025-06-01T08:00');
  });

  it('tags: trimmed, no duplicate, at most 10', () => {
    let f = form({});
    for (let i = 0; i < 10; i++) f = withTag(f, ` t${i} `) ?? f;
    expect(f.tags).toHaveLength(10);
    expect(f.tags[0]).toBe('t0');
    expect(withTag(f, 't10')).toBeNull();
    expect(withTag(form({ tags: ['a'] }), 'a')).toBeNull();
    expect(withTag(form({}), '   ')).toBeNull();
  });
});

const reminder = (id: string, type: Reminder['type'], offsetMinutes: number): Reminder => ({
  id,
  taskId: 't',
  type,
  offsetMinutes,
  channel: 'in_app',
  isActive: true,
  triggeredAt: null,
  createdAt: '2025-01-01T00:00:00.000Z',
});

describe('reminder diff', () => {
  const stored = [reminder('r1', 'before_start', 15), reminder('r2', 'before_due', 30), reminder('r3', 'before_start', 15)];
  it.each([
    ['unchanged', [['before_start', '15'], ['before_due', '30'], ['before_start', '15']], [], []],
    ['one removed', [['before_start', '15'], ['before_start', '15']], [], ['r2']],
    ['one added', [['before_start', '15'], ['before_due', '30'], ['before_start', '15'], ['at_start', '']], [['at_start', 0]], []],
    ['offset changed', [['before_start', '15'], ['before_due', '45'], ['before_start', '15']], [['before_due', 45]], ['r2']],
    ['type changed', [['at_start', '15'], ['before_due', '30'], ['before_start', '15']], [['at_start', 15]], ['r3']],
    ['all removed', [], [], ['r1', 'r2', 'r3']],
  ] as const)('%s', (_name, wanted, create, remove) => {
    const diff = diffReminders(stored, wanted.map(([type, offset]) => ({ type, offset })));
    expect(diff.create.map((r) => [r.type, r.offsetMinutes])).toEqual(create);
    expect(diff.remove.map((r) => r.id)).toEqual(remove);
  });
});

describe('history', () => {
  it('shows the 28 most recent of 40 records, newest first', () => {
    const records: InstanceRecord[] = Array.from({ length: 40 }, (_, i) => ({
      scheduledDate: iso(2025, 1, 1 + i, 9),
      completedAt: null,
      skipped: false,
    }));
    const cells = historyCells(records);
    expect(cells).toHaveLength(28);
    expect(cells[0].scheduledDate).toBe(iso(2025, 2, 9, 9));
    expect(cells[27].scheduledDate).toBe(iso(2025, 1, 13, 9));
    expect(records[0].scheduledDate).toBe(iso(2025, 1, 1, 9));
  });
});
