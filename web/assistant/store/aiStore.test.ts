import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Task, TaskInput, TaskPatch } from '../../tasks/model/types';
import { useTaskStore } from '../../tasks/store/taskStore';
import { makeTask } from '../../tasks/testing/makeTask';
import { aiApi } from '../api/aiApi';
import type { AiMessage } from '../model/types';
import {
  aiMessagesKey,
  DRAFT_READY_TEXT,
  NOT_UNDERSTOOD_TEXT,
  ScheduleRefusedError,
  THINKING_TEXT,
  UNAVAILABLE_TEXT,
  useAiStore,
} from './aiStore';

const initial = useAiStore.getState();
const ACCOUNT = 'account-a';
const AI_MESSAGES_KEY = aiMessagesKey(ACCOUNT);
const originalApi = { ...aiApi };
const taskInitial = useTaskStore.getState();

async function* chunks(...contents: string[]) {
  for (const content of contents) yield { content };
}

let created: TaskInput[];
let updated: [string, TaskPatch][];
let addTask: ReturnType<typeof vi.fn<(input: TaskInput) => Promise<Task>>>;

beforeEach(() => {
  localStorage.clear();
  useAiStore.setState({ ...initial, _messagesLoaded: true, accountId: ACCOUNT }, true);
  created = [];
  updated = [];
  let seq = 0;
  addTask = vi.fn(async (input: TaskInput) => {
    created.push(input);
    seq += 1;
    return makeTask({ ...input, id: `new-${seq}` } as Partial<Task>);
  });
  useTaskStore.setState({
    tasks: [],
    addTask,
    updateTask: vi.fn(async (id: string, patch: TaskPatch) => {
      updated.push([id, patch]);
    }),
  });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  Object.assign(aiApi, originalApi);
  useTaskStore.setState(taskInitial, true);
  vi.restoreAllMocks();
});

const chatAnswer = (intent: string, result: unknown) => vi.fn(async () => ({ success: true, data: { intent, result } }));
const assistantTexts = () => useAiStore.getState().messages.filter((m) => m.role === 'assistant').map((m) => m.content);

describe('sendMessage', () => {
  it('streams a parse into a draft shown under the reply, and saves the turn', async () => {
    aiApi.parseTaskStream = vi.fn(() => chunks('好的\n```json\n{"title":"开', '会","dueDate":"2025-03-06T08:00:00Z"}\n```'));
    await useAiStore.getState().sendMessage('明天下午三点开会');
    const s = useAiStore.getState();
    expect(s.messages.map((m) => [m.role, m.content])).toEqual([
      ['user', '明天下午三点开会'],
      ['assistant', DRAFT_READY_TEXT],
    ]);
    expect(s.currentDraft).toEqual({ title: '开会', dueDate: '2025-03-06T08:00:00.000Z', importance: 'medium', tags: [] });
    expect(s.draftMode).toBe('create');
    expect(s.isLoading).toBe(false);
    expect(JSON.parse(localStorage.getItem(AI_MESSAGES_KEY)!)).toHaveLength(2);
  });

  it('shows the thinking text while chunks arrive, never the streamed text', async () => {
    const seen: string[] = [];
    aiApi.parseTaskStream = vi.fn(async function* () {
      yield { content: '{"title"' };
      seen.push(useAiStore.getState().messages.at(-1)!.content);
      yield { content: ': 5}' };
    });
    await useAiStore.getState().sendMessage('x');
    expect(seen).toEqual([THINKING_TEXT]);
  });

  it.each([
    ['text without JSON', () => chunks('我不太明白')],
    ['no chunks', () => chunks()],
  ])('%s ends in the not-understood reply', async (_name, stream) => {
    aiApi.parseTaskStream = vi.fn(stream);
    await useAiStore.getState().sendMessage('x');
    expect(assistantTexts()).toEqual([NOT_UNDERSTOOD_TEXT]);
    expect(useAiStore.getState().currentDraft).toBeNull();
  });

  it.each([
    ['a stalled stream', new Error('AI response stalled: no data for 60 s'), UNAVAILABLE_TEXT],
    ['a streaming error of the service', new Error('流式输出中断'), '流式输出中断'],
  ])('%s keeps the placeholder and adds the failure reply', async (_name, error, text) => {
    aiApi.parseTaskStream = vi.fn(async function* () {
      yield { content: 'a' };
      throw error;
    });
    await useAiStore.getState().sendMessage('x');
    expect(assistantTexts()).toEqual([THINKING_TEXT, text]);
    expect(useAiStore.getState().isLoading).toBe(false);
    expect(JSON.parse(localStorage.getItem(AI_MESSAGES_KEY)!)).toHaveLength(3);
  });

  it('sends at most six earlier messages as context, never the new one', async () => {
    const old: AiMessage[] = Array.from({ length: 8 }, (_, i) => ({ id: `m${i}`, role: 'user', content: `c${i}`, timestamp: i }));
    useAiStore.setState({ messages: old });
    aiApi.chat = vi.fn(async () => ({ success: false }));
    await useAiStore.getState().sendMessage('帮我安排一下今天');
    expect(aiApi.chat).toHaveBeenCalledWith('帮我安排一下今天', {
      messages: old.slice(2).map(({ role, content }) => ({ role, content })),
    });
    // An answer without success adds no reply.
    expect(useAiStore.getState().messages).toHaveLength(9);
    expect(useAiStore.getState().isLoading).toBe(false);
  });

  it('a schedule reply keeps the normalised schedule', async () => {
    aiApi.chat = chatAnswer('schedule', { mapped: { L4: [{ id: 't1', title: 'A', score: 6 }] } });
    await useAiStore.getState().sendMessage('排一下');
    expect(useAiStore.getState().scheduleResult?.mapped).toEqual({ L4: [{ id: 't1', title: 'A', score: 6 }], L3: [], L2: [] });
  });

  it('a schedule reply carries its schedule, which survives the next turn and a reload and can be shown', async () => {
    aiApi.chat = chatAnswer('schedule', { mapped: { L4: [{ id: 't1', title: 'A', score: 6 }] } });
    await useAiStore.getState().sendMessage('排一下');
    const reply = useAiStore.getState().messages.at(-1)!;
    expect(reply.schedule?.mapped.L4).toEqual([{ id: 't1', title: 'A', score: 6 }]);
    aiApi.chat = chatAnswer('breakdown', { subtasks: [] });
    await useAiStore.getState().sendMessage('拆一下');
    expect(useAiStore.getState().scheduleResult).toBeNull();
    const stored = JSON.parse(localStorage.getItem(AI_MESSAGES_KEY)!) as AiMessage[];
    expect(stored.find((m) => m.id === reply.id)?.schedule?.mapped.L4).toHaveLength(1);

    useAiStore.getState().showSchedule(reply.schedule!);
    expect(useAiStore.getState()).toMatchObject({ isScheduleShown: true, scheduleResult: reply.schedule });
    useAiStore.getState().hideSchedule();
    expect(useAiStore.getState().isScheduleShown).toBe(false);
  });

  it('saves only the last 50 messages while all stay shown', async () => {
    const many: AiMessage[] = Array.from({ length: 59 }, (_, i) => ({ id: `m${i}`, role: 'user', content: `c${i}`, timestamp: i }));
    useAiStore.setState({ messages: many });
    aiApi.chat = vi.fn(async () => ({ success: false }));
    await useAiStore.getState().sendMessage('plan');
    expect(useAiStore.getState().messages).toHaveLength(60);
    const stored = JSON.parse(localStorage.getItem(AI_MESSAGES_KEY)!) as AiMessage[];
    expect(stored).toHaveLength(50);
    expect(stored[0].content).toBe('c10');
  });
});

describe('loadPersistedMessages', () => {
  it.each([
    ['not a list', '{"messages":[]}', 1],
    ['not JSON', '{oops', 1],
    ['a list', JSON.stringify([{ id: 'a', role: 'user', content: 'hi', timestamp: 1 }]), 1],
  ])('%s', (_name, raw, count) => {
    localStorage.setItem(AI_MESSAGES_KEY, raw);
    useAiStore.setState({ _messagesLoaded: false, messages: [{ id: 'keep', role: 'user', content: 'k', timestamp: 0 }] });
    useAiStore.getState().loadPersistedMessages();
    expect(useAiStore.getState().messages).toHaveLength(count);
  });
});

describe('one conversation per account', () => {
  const said = (content: string): AiMessage => ({ id: content, role: 'user', content, timestamp: 1 });
  const store = () => useAiStore.getState();

  it('keeps each account under its own key and shows only the signed-in one', async () => {
    aiApi.chat = vi.fn(async () => ({ success: false }));
    await store().sendMessage('plan A');
    store().switchAccount('account-b');
    expect(store().messages).toEqual([]);
    store().loadPersistedMessages();
    expect(store().messages).toEqual([]);
    await store().sendMessage('plan B');
    store().switchAccount(ACCOUNT);
    store().loadPersistedMessages();
    expect(store().messages.map((m) => m.content)).toEqual(['plan A']);
    expect(JSON.parse(localStorage.getItem(aiMessagesKey('account-b'))!).map((m: AiMessage) => m.content)).toEqual(['plan B']);
  });

  it.each([
    ['a draft', { currentDraft: { title: 'A 的草稿', importance: 'medium', tags: [] }, draftMode: 'create' }],
    ['a breakdown', { currentSubtasks: { subtasks: [{ title: 's' }] }, draftMode: 'breakdown' }],
    ['a schedule', { scheduleResult: { mapped: { L4: [], L3: [], L2: [] } } }],
  ] as [string, Record<string, unknown>][])('drops %s of the last account', (_name, waiting) => {
    useAiStore.setState({ messages: [said('A')], ...waiting });
    store().switchAccount('account-b');
    expect(store()).toMatchObject({ messages: [], currentDraft: null, currentSubtasks: null, draftMode: null, scheduleResult: null });
  });

  it('an open panel reads the next account\'s conversation; without an account nothing is kept', () => {
    localStorage.setItem(aiMessagesKey('account-b'), JSON.stringify([said('B')]));
    useAiStore.setState({ isOpen: true });
    store().switchAccount('account-b');
    expect(store().messages.map((m) => m.content)).toEqual(['B']);
    store().switchAccount(null);
    store().loadPersistedMessages();
    expect(store().messages).toEqual([]);
    store().clearMessages();
    expect(localStorage.getItem(aiMessagesKey('account-b'))).not.toBeNull();
  });

  it('a reply that arrives after the account changed is not shown to the next one', async () => {
    let answer!: (value: unknown) => void;
    aiApi.chat = vi.fn(() => new Promise((resolve) => (answer = resolve))) as unknown as typeof aiApi.chat;
    const turn = store().sendMessage('plan');
    store().switchAccount('account-b');
    answer({ success: true, data: { intent: 'schedule', result: { L4: [], L3: [], L2: [] } } });
    await turn;
    expect(store()).toMatchObject({ messages: [], scheduleResult: null, isLoading: false });
    expect(localStorage.getItem(aiMessagesKey('account-b'))).toBeNull();
  });
});

describe('drafts', () => {
  it('updateDraft edits the shown draft and leaves older drafts alone', async () => {
    aiApi.parseTaskStream = vi.fn(() => chunks('{"title":"旧"}'));
    await useAiStore.getState().sendMessage('a');
    aiApi.chat = chatAnswer('breakdown', { parentTask: { title: '父' }, subtasks: [{ title: 's' }] });
    await useAiStore.getState().sendMessage('拆');
    useAiStore.getState().updateDraft({ title: '新父', dueDate: '2025-03-06T08:00:00.000Z' });
    const s = useAiStore.getState();
    expect(s.currentDraft?.title).toBe('新父');
    expect(s.messages.find((m) => m.taskDraft)?.taskDraft?.title).toBe('旧');

    aiApi.parseTaskStream = vi.fn(() => chunks('{"title":"草稿","duration":30}'));
    await useAiStore.getState().sendMessage('b');
    useAiStore.getState().updateDraft({ duration: undefined, importance: 'high' });
    const drafts = useAiStore.getState().messages.filter((m) => m.taskDraft).map((m) => m.taskDraft);
    expect(drafts).toEqual([
      { title: '旧', importance: 'medium', tags: [] },
      { title: '草稿', importance: 'high', tags: [] },
    ]);
  });

  it('confirmDraft creates the task with duration null when all-day', async () => {
    useAiStore.setState({ currentDraft: { title: '出差', allDay: true, duration: 60, importance: 'low', tags: ['差旅'] }, draftMode: 'create' });
    await useAiStore.getState().confirmDraft();
    expect(created).toEqual([
      { title: '出差', description: null, duration: null, startDate: null, dueDate: null, allDay: true, importance: 'low', tags: ['差旅'] },
    ]);
    expect(useAiStore.getState().currentDraft).toBeNull();
    expect(assistantTexts()).toEqual(['✅ 任务「出差」已创建成功！']);
  });
});

describe('confirmBreakdown', () => {
  const DUE = new Date(2025, 2, 4, 17, 0).toISOString(); // Tuesday 17:00 local
  const SUBTASKS = [{ title: '一', duration: 30 }, { title: '二' }, { title: '三', duration: 90, importance: 'high' }];

  it('keeps an existing parent\'s data and sends only what the user changed', async () => {
    useTaskStore.setState({ tasks: [makeTask({ id: 'p1', title: '准备PPT', importance: 'high', tags: ['工作'], duration: 90 })] });
    aiApi.chat = chatAnswer('breakdown', { parentTask: { id: 'p1', title: '准备PPT' }, subtasks: SUBTASKS });
    await useAiStore.getState().sendMessage('拆解');
    expect(useAiStore.getState().currentDraft).toMatchObject({ title: '准备PPT', importance: 'high', tags: ['工作'], duration: 90 });

    useAiStore.getState().updateDraft({ dueDate: DUE });
    await useAiStore.getState().confirmBreakdown();
    expect(updated).toEqual([['p1', { dueDate: DUE }]]);
    expect(created.map((t) => [t.title, t.parentId, t.duration, t.importance, t.startDate, t.dueDate])).toEqual([
      ['一', 'p1', 30, 'medium', new Date(2025, 2, 4, 14, 0).toISOString(), new Date(2025, 2, 4, 14, 30).toISOString()],
      ['二', 'p1', null, 'medium', new Date(2025, 2, 4, 14, 30).toISOString(), new Date(2025, 2, 4, 15, 30).toISOString()],
      ['三', 'p1', 90, 'high', new Date(2025, 2, 4, 15, 30).toISOString(), DUE],
    ]);
    expect(assistantTexts().at(-1)).toBe('✅ 已创建父任务「准备PPT」及 3 个子任务！');
    expect(useAiStore.getState().draftMode).toBeNull();
  });

  it('creates the parent first when the breakdown has none', async () => {
    aiApi.chat = chatAnswer('breakdown', { parentTask: { title: '新项目' }, subtasks: SUBTASKS.slice(0, 1) });
    await useAiStore.getState().sendMessage('拆解新项目');
    useAiStore.getState().updateDraft({ dueDate: DUE, importance: 'high' });
    await useAiStore.getState().confirmBreakdown();
    expect(created.map((t) => [t.title, t.parentId ?? null, t.importance])).toEqual([
      ['新项目', null, 'high'],
      ['一', 'new-1', 'medium'],
    ]);
    expect(updated).toEqual([]);
  });

  it('fails without a due time and creates nothing', async () => {
    aiApi.chat = chatAnswer('breakdown', { parentTask: { title: 'x' }, subtasks: SUBTASKS });
    await useAiStore.getState().sendMessage('拆');
    await expect(useAiStore.getState().confirmBreakdown()).rejects.toThrow('请先为父任务设置截止时间');
    expect(created).toEqual([]);
  });

  it('a retry after a partial failure creates only the rest, and a double press runs once', async () => {
    aiApi.chat = chatAnswer('breakdown', { parentTask: { title: '父' }, subtasks: SUBTASKS });
    await useAiStore.getState().sendMessage('拆');
    useAiStore.getState().updateDraft({ dueDate: DUE });
    const realAdd = addTask.getMockImplementation()!;
    let failed = false;
    addTask.mockImplementation(async (input) => {
      if (input.title === '二' && !failed) {
        failed = true;
        throw new Error('创建任务失败');
      }
      return realAdd(input);
    });
    await expect(useAiStore.getState().confirmBreakdown()).rejects.toThrow('创建任务失败');
    expect(useAiStore.getState().currentSubtasks?.subtasks.map((s) => s.title)).toEqual(['二', '三']);

    created = [];
    await Promise.all([useAiStore.getState().confirmBreakdown(), useAiStore.getState().confirmBreakdown()]);
    expect(created.map((t) => [t.title, t.parentId])).toEqual([
      ['二', 'new-1'],
      ['三', 'new-1'],
    ]);
    expect(created[1].dueDate).toBe(DUE);
    expect(assistantTexts().at(-1)).toBe('✅ 已创建父任务「父」及 3 个子任务！');
  });
});

describe('generateSchedule', () => {
  it.each([
    ['success false', { success: false, message: 'AI 未能处理该请求' }, 'AI 未能处理该请求'],
    ['no data', { success: true }, '智能排程生成失败，请稍后重试'],
  ])('%s is a failure and clears the old schedule', async (_name, answer, message) => {
    useAiStore.setState({ scheduleResult: { mapped: { L4: [], L3: [], L2: [] }, suggestions: [] } });
    aiApi.generateSchedule = vi.fn(async () => answer);
    const failure = useAiStore.getState().generateSchedule();
    await expect(failure).rejects.toBeInstanceOf(ScheduleRefusedError);
    await expect(failure).rejects.toThrow(message);
    expect(useAiStore.getState().scheduleResult).toBeNull();
    expect(useAiStore.getState().isScheduleLoading).toBe(false);
  });
});
