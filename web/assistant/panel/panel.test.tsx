import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../foundation/auth/authStore';
import { OPEN_LOGIN_EVENT } from '../../foundation/events';
import { useToastStore } from '../../foundation/ui/toastStore';
import { useTaskStore } from '../../tasks/store/taskStore';
import { aiApi } from '../api/aiApi';
import type { TaskDraft } from '../model/types';
import { itemDetail, levelRange, ScheduleResultPanel } from '../schedule/ScheduleResultPanel';
import { useAiStore } from '../store/aiStore';
import { AiGuide } from './AiGuide';
import { AiSidePanel } from './AiSidePanel';
import { readCustomMinutes, TaskDraftEditor } from './TaskDraftEditor';

const initial = useAiStore.getState();
const originalApi = { ...aiApi };
const member = { id: 'u1', role: 'USER' };

let loginRequests: number;
const onLogin = () => (loginRequests += 1);

function setOnline(online: boolean) {
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => online });
  window.dispatchEvent(new Event(online ? 'online' : 'offline'));
}

beforeEach(() => {
  localStorage.clear();
  useAiStore.setState({ ...initial, _messagesLoaded: true, hasSeenGuide: true }, true);
  useAuthStore.setState({ user: member });
  useToastStore.setState({ toasts: [] });
  loginRequests = 0;
  window.addEventListener(OPEN_LOGIN_EVENT, onLogin);
  setOnline(true);
});

afterEach(() => {
  cleanup();
  window.removeEventListener(OPEN_LOGIN_EVENT, onLogin);
  Object.assign(aiApi, originalApi);
  useAuthStore.setState({ user: null });
  vi.restoreAllMocks();
});

describe('AiSidePanel', () => {
  it.each([
    ['no user', null],
    ['a guest', { id: 'g', role: 'GUEST' }],
  ])('the edge button asks %s to sign in and leaves the panel closed', (_name, user) => {
    useAuthStore.setState({ user });
    render(<AiSidePanel />);
    fireEvent.click(screen.getByTitle('AI 助手'));
    expect(loginRequests).toBe(1);
    expect(useAiStore.getState().isOpen).toBe(false);
    expect(screen.queryByTestId('ai-side-panel')).toBeNull();
  });

  it('a schedule reply offers 查看排程, which shows that schedule', () => {
    const schedule = { mapped: { L4: [{ id: 't1', title: 'A', score: 6 }], L3: [], L2: [] }, suggestions: [] };
    useAiStore.setState({
      isOpen: true,
      isCollapsed: false,
      scheduleResult: null,
      messages: [{ id: 'm1', role: 'assistant', content: '已为您生成今日智能排程建议，点击下方按钮查看：', timestamp: 1, schedule }],
    });
    render(<AiSidePanel />);
    fireEvent.click(screen.getByTestId('ai-show-schedule'));
    expect(useAiStore.getState()).toMatchObject({ isScheduleShown: true, scheduleResult: schedule });
  });

  it('a guest with the panel open sees the locked panel', () => {
    useAuthStore.setState({ user: { id: 'g', role: 'GUEST' } });
    useAiStore.setState({ isOpen: true, isCollapsed: false });
    render(<AiSidePanel />);
    expect(screen.getByText('登录后即可使用 AI 助手')).toBeTruthy();
    fireEvent.click(screen.getByText('去登录'));
    expect(loginRequests).toBe(1);
  });

  it('sends on Enter, but not during input composition or with a blank field', () => {
    const send = vi.fn(async () => undefined);
    useAiStore.setState({ isOpen: true, isCollapsed: false, sendMessage: send });
    render(<AiSidePanel />);
    const input = screen.getByTestId('ai-input') as HTMLInputElement;
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.change(input, { target: { value: '明天开会' } });
    fireEvent.keyDown(input, { key: 'Enter', isComposing: true });
    fireEvent.keyDown(input, { key: 'Enter', keyCode: 229 });
    expect(send).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(send).toHaveBeenCalledWith('明天开会');
    expect(input.value).toBe('');
  });

  it('going offline disables the input at once and coming back enables it', () => {
    useAiStore.setState({ isOpen: true, isCollapsed: false });
    render(<AiSidePanel />);
    const input = screen.getByTestId('ai-input') as HTMLInputElement;
    act(() => setOnline(false));
    expect(input.disabled).toBe(true);
    expect(input.placeholder).toBe('离线中，AI功能暂不可用...');
    expect((screen.getByTestId('ai-send') as HTMLButtonElement).disabled).toBe(true);
    act(() => setOnline(true));
    expect(input.disabled).toBe(false);
    expect(input.placeholder).toBe('输入任务指令，AI帮你创建...');
  });

  it('renders model text as text, and only the current draft is editable', () => {
    const old: TaskDraft = { title: '<img src=x onerror=alert(1)>', importance: 'medium', tags: [] };
    useAiStore.setState({
      isOpen: true,
      isCollapsed: false,
      messages: [
        { id: 'a', role: 'assistant', content: '<b>bold</b>\nline', timestamp: 1, taskDraft: old },
        { id: 'b', role: 'assistant', content: 'x', timestamp: 2, taskDraft: { ...old, title: '当前' } },
      ],
      currentDraft: { ...old, title: '当前' },
      draftMode: 'create',
      draftMessageId: 'b',
    });
    const { container } = render(<AiSidePanel />);
    expect(container.querySelector('b, img')).toBeNull();
    expect(screen.getAllByTestId('ai-message-text')[0].textContent).toBe('<b>bold</b>\nline');
    const titles = screen.getAllByTestId('draft-title') as HTMLInputElement[];
    expect(titles.map((t) => t.disabled)).toEqual([true, false]);
  });

  it('a breakdown parent without a due time blocks creation; with one, a failure shows a toast', async () => {
    useAiStore.setState({
      isOpen: true,
      isCollapsed: false,
      messages: [{ id: 'm', role: 'assistant', content: 'x', timestamp: 1, subtaskDraft: { subtasks: [{ title: 's', importance: 'low' }] } }],
      currentDraft: { title: '父', importance: 'medium', tags: [] },
      currentSubtasks: { subtasks: [{ title: 's' }] },
      draftMode: 'breakdown',
    });
    render(<AiSidePanel />);
    expect(screen.getByTestId('ai-due-required').textContent).toContain('请先为父任务设置截止时间，才能创建子任务');
    expect((screen.getByTestId('ai-confirm-breakdown') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('subtask-list').textContent).toBe('1s低');

    const confirm = vi.fn(async () => {
      throw new Error('创建任务失败');
    });
    act(() => useAiStore.setState({ currentDraft: { title: '父', importance: 'medium', tags: [], dueDate: '2025-03-06T08:00:00.000Z' }, confirmBreakdown: confirm }));
    await act(async () => fireEvent.click(screen.getByTestId('ai-confirm-breakdown')));
    expect(useToastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([['error', '创建任务失败']]);
  });
});

describe('TaskDraftEditor', () => {
  const base: TaskDraft = { title: 't', startDate: new Date(2025, 2, 5, 9, 0).toISOString(), importance: 'medium', tags: [] };

  it('a preset sets the duration and the due time from the start', () => {
    const onUpdate = vi.fn();
    render(<TaskDraftEditor draft={base} onUpdate={onUpdate} />);
    fireEvent.click(screen.getByText('1时'));
    expect(onUpdate).toHaveBeenCalledWith({ duration: 60, dueDate: new Date(2025, 2, 5, 10, 0).toISOString() });
  });

  it.each([
    ['2000', 1440],
    ['0', 0],
    ['', undefined],
    ['abc', 0],
  ])('custom minutes %s read as %s', (text, value) => {
    expect(readCustomMinutes(text)).toBe(value);
  });

  it('custom minutes 0 clear the due time; all-day hides the due picker', () => {
    const onUpdate = vi.fn();
    const { rerender } = render(<TaskDraftEditor draft={{ ...base, duration: 45 }} onUpdate={onUpdate} />);
    fireEvent.change(screen.getByTestId('draft-custom-minutes'), { target: { value: '0' } });
    expect(onUpdate).toHaveBeenLastCalledWith({ duration: 0, dueDate: undefined });
    rerender(<TaskDraftEditor draft={{ ...base, allDay: true }} onUpdate={onUpdate} />);
    expect(screen.queryByText('截止时间')).toBeNull();
  });
});

describe('AiGuide', () => {
  it('立即体验 marks the guide seen and opens the panel; a guest is sent to sign in', () => {
    useAiStore.setState({ hasSeenGuide: false });
    const { unmount } = render(<AiGuide />);
    fireEvent.click(screen.getByText('立即体验'));
    expect(localStorage.getItem('quillet:ai-guide-seen')).toBe('true');
    expect(useAiStore.getState().isOpen).toBe(true);
    unmount();

    useAiStore.setState({ hasSeenGuide: false, isOpen: false, isCollapsed: true });
    useAuthStore.setState({ user: { id: 'g', role: 'GUEST' } });
    render(<AiGuide />);
    fireEvent.click(screen.getByText('去登录'));
    expect(loginRequests).toBe(1);
    expect(useAiStore.getState().isOpen).toBe(false);
    expect(screen.queryByTestId('ai-guide')).toBeNull();
  });
});

describe('ScheduleResultPanel', () => {
  const result = {
    mapped: {
      L4: [{ id: 'a', title: 'A', score: 6, duration: 30, suggestedDueDate: new Date(2025, 2, 5, 10, 30).toISOString() }],
      L3: [],
      L2: [{ id: 'b', title: 'B', score: 2.345 }],
    },
    suggestions: [{ suggestion: 's1' }, { suggestion: 's2' }, { suggestion: 's3' }, { suggestion: 's4' }],
  };

  it('shows the levels that have items, their details and three suggestions', () => {
    render(<ScheduleResultPanel result={result} onClose={() => undefined} />);
    expect(screen.queryByTestId('schedule-level-L3')).toBeNull();
    expect(screen.getByText('高能时段 (09:00-11:30)')).toBeTruthy();
    const now = new Date(2025, 2, 5, 8);
    expect(itemDetail(result.mapped.L4[0], now)).toBe('评分: 6.0 | 30min → 10:30');
    expect(itemDetail(result.mapped.L2[0], now)).toBe('评分: 2.3 | 未预估');
    expect(screen.queryByText('• s4')).toBeNull();
  });

  const at = (d: number, h: number, m = 0) => new Date(2025, 2, d, h, m).toISOString();
  const planned = {
    mapped: {
      L4: [{ id: 'a', title: 'A', score: 6, duration: 60, suggestedDueDate: at(6, 10) }],
      L3: [{ id: 'm', title: '周会', score: 8, fixed: true, startDate: at(6, 15), suggestedDueDate: at(6, 16) }],
      L2: [{ id: 'b', title: 'B', score: 2, duration: 30, suggestedDueDate: at(5, 19, 30) }],
    },
    slots: {
      L4: [{ start: at(6, 9), end: at(6, 11, 30) }],
      L3: [{ start: at(6, 11, 30), end: at(6, 18) }],
      L2: [{ start: at(5, 18), end: at(5, 23) }],
    },
    suggestions: [],
  };

  it.each([
    ['L4', '明天 09:00-11:30'],
    ['L3', '明天 11:30-18:00'],
    ['L2', '18:00-23:00'],
  ] as const)('the %s heading shows the slot used, with its day when it is not today', (level, range) => {
    expect(levelRange(planned, level, new Date(2025, 2, 5, 17))).toBe(range);
  });

  it('an item shows its day when it is not today, and a fixed time as such', () => {
    const now = new Date(2025, 2, 5, 17);
    expect(itemDetail(planned.mapped.L4[0], now)).toBe('评分: 6.0 | 60min → 明天 10:00');
    expect(itemDetail(planned.mapped.L3[0], now)).toBe('评分: 8.0 | 未预估 | 固定 明天 15:00-16:00');
    expect(itemDetail(planned.mapped.L2[0], now)).toBe('评分: 2.0 | 30min → 19:30');
    expect(itemDetail({ ...planned.mapped.L4[0], suggestedDueDate: at(9, 10) }, now)).toBe('评分: 6.0 | 60min → 3月9日 10:00');
  });

  it('✨ 全部采纳 leaves a fixed-time task at its time', async () => {
    const updateTask = vi.fn(async () => undefined);
    useTaskStore.setState({ updateTask, tasks: [] });
    render(<ScheduleResultPanel result={planned} onClose={() => undefined} />);
    await act(async () => fireEvent.click(screen.getByText('✨ 全部采纳')));
    expect(updateTask.mock.calls).toEqual([
      ['a', { order: 0, dueDate: at(6, 10) }],
      ['m', { order: 1 }],
      ['b', { order: 2, dueDate: at(5, 19, 30) }],
    ]);
  });

  it('采纳选中 orders the selection by level; 采纳 skips a task not in the list', async () => {
    const updateTask = vi.fn(async () => undefined);
    useTaskStore.setState({ updateTask, tasks: [] });
    render(<ScheduleResultPanel result={result} onClose={() => undefined} />);
    fireEvent.click(screen.getAllByText('采纳')[0]);
    expect(updateTask).not.toHaveBeenCalled();

    fireEvent.click(screen.getByLabelText('选择 B'));
    fireEvent.click(screen.getByLabelText('选择 A'));
    await act(async () => fireEvent.click(screen.getByText('采纳选中 (2)')));
    expect(updateTask.mock.calls).toEqual([
      ['a', { order: 0, dueDate: result.mapped.L4[0].suggestedDueDate }],
      ['b', { order: 1 }],
    ]);
    expect(screen.getAllByText('✓ 已采纳')).toHaveLength(2);
  });
});
