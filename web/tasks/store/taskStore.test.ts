import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskApi, taskListApi } from '../api/taskApi';
import type { Task, TaskList } from '../model/types';
import { iso, local, makeTask } from '../testing/makeTask';
import { restoreEndpoints, stubEndpoints } from '../testing/stubApi';
import { createTaskStore, createTaskStoreStorage, noteScopeOf, noteTaskIdOf, TASK_STORE_KEY } from './taskStore';


function memoryText(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    store: {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => void data.set(k, v),
      removeItem: (k: string) => void data.delete(k),
    },
  };
}

function storeWith(state: Partial<Record<string, unknown>> = {}) {
  const mem = memoryText({ [TASK_STORE_KEY]: JSON.stringify({ state, version: 0 }) });
  const store = createTaskStore({ textStore: () => mem.store });
  return { store, mem };
}

const refused = (message: string) => Object.assign(new Error(message), { name: 'ApiError', code: 400, status: 200 });
const saved = (mem: ReturnType<typeof memoryText>) => JSON.parse(mem.data.get(TASK_STORE_KEY)!).state;

function setOnline(online: boolean) {
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => online });
}

beforeEach(() => {
  setOnline(true);
  localStorage.clear();
  stubEndpoints();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  restoreEndpoints();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('optimistic changes and rollback', () => {
  it('updateTask sets completedAt locally but sends only the caller patch', async () => {
    const a = makeTask({ id: 'a' });
    const { store } = storeWith({ tasks: [a] });
    await store.getState().updateTask('a', { taskState: 'done' });
    expect(taskApi.update).toHaveBeenCalledWith('a', { taskState: 'done' });
    expect(store.getState().tasks[0].completedAt).toEqual(expect.any(String));

    await store.getState().updateTask('a', { taskState: 'in_progress' });
    expect(store.getState().tasks[0].completedAt).toEqual(expect.any(String));
    await store.getState().updateTask('a', { taskState: 'todo' });
    expect(store.getState().tasks[0].completedAt).toBeNull();
  });

  it.each([
    ['another task added', (t: Task[]) => [...t, makeTask({ id: 'c' })], ['a', 'b', 'c'], 'old'],
    ['a reload that brought a newer title', (t: Task[]) => t.map((x) => (x.id === 'a' ? { ...x, title: 'server' } : x)), ['a', 'b'], 'server'],
    ['the task reloaded without it', (t: Task[]) => t.filter((x) => x.id !== 'a'), ['b'], undefined],
  ])('a refused updateTask undoes only its own change (meanwhile: %s)', async (_case, meanwhile, ids, title) => {
    const a = makeTask({ id: 'a', title: 'old' });
    const b = makeTask({ id: 'b' });
    const { store } = storeWith({ tasks: [a, b] });
    let reject!: (e: unknown) => void;
    vi.mocked(taskApi.update).mockImplementationOnce(() => new Promise((_, r) => (reject = r)));
    const pending = store.getState().updateTask('a', { title: 'new' });
    expect(store.getState().tasks[0].title).toBe('new');
    store.setState({ tasks: meanwhile(store.getState().tasks) });
    reject(refused('标题过长'));
    await expect(pending).rejects.toThrow('标题过长');
    expect(store.getState().tasks.map((t) => t.id)).toEqual(ids);
    expect(store.getState().tasks.find((t) => t.id === 'a')?.title).toBe(title);
    expect(store.getState().syncError).toBe('标题过长');
  });

  it('a refused updateTask with no other change gives back the task as it was', async () => {
    const a = makeTask({ id: 'a', taskState: 'done', completedAt: iso(2025, 3, 5, 9) });
    const { store } = storeWith({ tasks: [a] });
    vi.mocked(taskApi.update).mockRejectedValueOnce(refused('不允许'));
    await expect(store.getState().updateTask('a', { taskState: 'todo', dueDate: null })).rejects.toThrow('不允许');
    expect(store.getState().tasks).toEqual([a]);
  });

  it('a refused toggle is undone on screen, sets syncError and reports false', async () => {
    const { store } = storeWith({ tasks: [makeTask({ id: 'a' })] });
    vi.mocked(taskApi.update).mockRejectedValueOnce(refused('不允许'));
    await expect(store.getState().toggleTaskStatus('a')).resolves.toBe(false);
    expect(store.getState().tasks[0]).toMatchObject({ taskState: 'todo', completedAt: null });
    expect(store.getState().syncError).toBe('不允许');
    await expect(store.getState().toggleTaskStatus('a')).resolves.toBe(true);
    expect(store.getState().tasks[0].taskState).toBe('done');
    await expect(store.getState().toggleTaskStatus('missing')).resolves.toBe(false);
    expect(taskApi.update).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['nothing else changed', (t: Task[]) => t, ['x', 'a', 'y']],
    ['a task added meanwhile', (t: Task[]) => [...t, makeTask({ id: 'z' })], ['x', 'a', 'y', 'z']],
    ['its neighbour deleted meanwhile', (t: Task[]) => t.filter((x) => x.id !== 'y'), ['x', 'a']],
    ['a reload that already holds it', () => [makeTask({ id: 'a' }), makeTask({ id: 'x' })], ['a', 'x']],
  ])('a refused delete puts the task back in its place (%s) and fails with the service error', async (_case, meanwhile, ids) => {
    const { store } = storeWith({ tasks: [makeTask({ id: 'x' }), makeTask({ id: 'a' }), makeTask({ id: 'y' })] });
    const error = refused('无权删除');
    let reject!: (e: unknown) => void;
    vi.mocked(taskApi.remove).mockImplementationOnce(() => new Promise((_, r) => (reject = r)));
    const pending = store.getState().deleteTask('a');
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['x', 'y']);
    store.setState({ tasks: meanwhile(store.getState().tasks) });
    reject(error);
    await expect(pending).rejects.toBe(error);
    expect(store.getState().tasks.map((t) => t.id)).toEqual(ids);
    expect(store.getState().syncError).toBe('无权删除');
  });

  it.each([
    ['refused', refused('标题不能为空'), '标题不能为空'],
    ['answered without a task', undefined, '服务返回的数据无效'],
  ])('addTask %s adds nothing', async (_n, outcome, message) => {
    const { store } = storeWith({ tasks: [] });
    if (outcome) vi.mocked(taskApi.create).mockRejectedValueOnce(outcome);
    await expect(store.getState().addTask({ title: 'x' })).rejects.toThrow(message);
    expect(store.getState().tasks).toEqual([]);
    expect(store.getState().syncError).toBe(message);
  });

  it('addTask inserts the created task by order', async () => {
    const { store } = storeWith({ tasks: [makeTask({ id: 'a', order: 1 }), makeTask({ id: 'c', order: 3 })] });
    vi.mocked(taskApi.create).mockResolvedValueOnce(makeTask({ id: 'b', order: 2 }));
    await store.getState().addTask({ title: 'b' });
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['a', 'b', 'c']);
  });

  it('shows the offline text for a network failure while offline', async () => {
    const { store } = storeWith({ tasks: [makeTask({ id: 'a' })] });
    setOnline(false);
    vi.mocked(taskApi.update).mockRejectedValueOnce(new Error('Network error: Failed to fetch (http://x)'));
    await expect(store.getState().updateTask('a', { title: 'y' })).rejects.toThrow('当前离线，请检查网络连接后重试');
  });

  it('deleting the selected list clears the selection even when refused', async () => {
    const list: TaskList = { id: 'L1', name: '工作', color: '#3B82F6', order: 1, userId: 'u', createdAt: '' };
    const { store } = storeWith({ lists: [list], currentListId: 'L1' });
    vi.mocked(taskListApi.remove).mockRejectedValueOnce(refused('清单不存在'));
    await expect(store.getState().deleteList('L1')).rejects.toThrow('清单不存在');
    expect(store.getState()).toMatchObject({ lists: [], currentListId: null, syncError: '清单不存在' });
  });
});

describe('editor flags', () => {
  it('asking for an editor while one is open only raises the tick', () => {
    const { store } = storeWith();
    store.getState().setEditModalOpen(true);
    store.getState().setCreateModalOpen(true, '2025-01-01T00:00:00.000Z', 'L1');
    expect(store.getState()).toMatchObject({ isEditModalOpen: true, isCreateModalOpen: false, modalShakeTick: 1, createModalDefaultDueDate: null });
    store.getState().setEditModalOpen(false);
    store.getState().setCreateModalOpen(true, '2025-01-01T00:00:00.000Z', 'L1');
    expect(store.getState()).toMatchObject({ isCreateModalOpen: true, createModalDefaultDueDate: '2025-01-01T00:00:00.000Z', createModalDefaultListId: 'L1' });
  });
});

describe('loadFromApi', () => {
  it('makes no request while offline and clears the error', async () => {
    const { store } = storeWith();
    store.setState({ syncError: 'x' });
    setOnline(false);
    await store.getState().loadFromApi();
    expect(taskApi.list).not.toHaveBeenCalled();
    expect(store.getState()).toMatchObject({ syncError: null, isLoading: false });
  });

  it('replaces tasks and lists with the answers', async () => {
    const { store } = storeWith({ tasks: [makeTask({ id: 'old' })] });
    vi.mocked(taskApi.list).mockResolvedValueOnce([makeTask({ id: 'new' })]);
    vi.mocked(taskListApi.list).mockResolvedValueOnce([]);
    await store.getState().loadFromApi();
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['new']);
  });

  it('keeps what did not change as it is held, and writes nothing when nothing did', async () => {
    const held = [makeTask({ id: 'a', title: '甲' }), makeTask({ id: 'b', title: '乙' })];
    const { store, mem } = storeWith({ tasks: held });
    const before = store.getState().tasks;
    const text = mem.data.get(TASK_STORE_KEY);
    const setItem = vi.spyOn(mem.store, 'setItem');
    const again = () => JSON.parse(JSON.stringify(held)) as Task[];
    vi.mocked(taskApi.list).mockResolvedValueOnce(again());
    vi.mocked(taskListApi.list).mockResolvedValueOnce([]);
    await store.getState().loadFromApi();
    expect(store.getState().tasks).toBe(before);
    expect(setItem).not.toHaveBeenCalled();
    expect(mem.data.get(TASK_STORE_KEY)).toBe(text);

    // One changed, one added: the other stays the very record held.
    const changed = [{ ...again()[0], title: '甲改' }, again()[1], makeTask({ id: 'c' })];
    vi.mocked(taskApi.list).mockResolvedValueOnce(changed);
    vi.mocked(taskListApi.list).mockResolvedValueOnce([]);
    await store.getState().loadFromApi();
    const after = store.getState().tasks;
    expect(after.map((t) => t.title)).toEqual(['甲改', '乙', changed[2].title]);
    expect(after[0]).not.toBe(before[0]);
    expect(after[1]).toBe(before[1]);
    expect(saved(mem).tasks.map((t: Task) => t.title)).toEqual(['甲改', '乙', changed[2].title]);
  });

  it.each([
    ['still exists', [{ id: 'L1', name: '工作', color: '#3B82F6', order: 1, userId: 'u', createdAt: '' }], 'L1'],
    ['was deleted elsewhere', [], null],
  ])('keeps the chosen list only while it %s', async (_case, lists, expected) => {
    const { store } = storeWith({ currentListId: 'L1' });
    vi.mocked(taskApi.list).mockResolvedValueOnce([]);
    vi.mocked(taskListApi.list).mockResolvedValueOnce(lists as TaskList[]);
    await store.getState().loadFromApi();
    expect(store.getState().currentListId).toBe(expected);
  });

  it('keeps the tasks when the answer is not a task list', async () => {
    const { store } = storeWith({ tasks: [makeTask({ id: 'keep' })] });
    vi.mocked(taskApi.list).mockResolvedValueOnce({ items: [] } as unknown as Task[]);
    vi.mocked(taskListApi.list).mockResolvedValueOnce([]);
    await store.getState().loadFromApi();
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['keep']);
    expect(store.getState().syncError).toBe('服务返回的数据无效');
  });

  it('retries a transport failure twice, 2 s apart, then shows its message', async () => {
    vi.useFakeTimers();
    const { store } = storeWith({ tasks: [makeTask({ id: 'keep' })] });
    const error = new Error('Network error: connect refused (http://127.0.0.1:8787/api/v1/tasks?limit=500)');
    vi.mocked(taskApi.list).mockRejectedValue(error);
    vi.mocked(taskListApi.list).mockResolvedValue([]);
    const done = store.getState().loadFromApi();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState()).toMatchObject({ syncError: '网络恢复中，正在同步...', isLoading: true });
    await vi.advanceTimersByTimeAsync(2000);
    expect(taskApi.list).toHaveBeenCalledTimes(2);
    expect(store.getState().syncError).toBe('网络恢复中，正在同步...');
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(taskApi.list).toHaveBeenCalledTimes(3);
    expect(store.getState()).toMatchObject({ syncError: error.message, isLoading: false });
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['keep']);
  });

  it('does not retry a service refusal', async () => {
    const { store } = storeWith();
    vi.mocked(taskApi.list).mockRejectedValue(refused('服务维护中'));
    vi.mocked(taskListApi.list).mockResolvedValue([]);
    await store.getState().loadFromApi();
    expect(taskApi.list).toHaveBeenCalledTimes(1);
    expect(store.getState().syncError).toBe('服务维护中');
  });
});

describe('moving and reordering', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(local(2025, 3, 5, 10));
  });

  it('moveTask sets the new deadline and reopens the task', async () => {
    const { store } = storeWith({ tasks: [makeTask({ id: 'a', dueDate: iso(2025, 3, 5, 16, 30), taskState: 'done', completedAt: iso(2025, 3, 5, 9) })] });
    await store.getState().moveTask('a', 'tomorrow');
    expect(taskApi.update).toHaveBeenCalledWith('a', { dueDate: iso(2025, 3, 6, 16, 30), taskState: 'todo' });
    expect(store.getState().tasks[0]).toMatchObject({ taskState: 'todo', completedAt: null });
    await store.getState().moveTask('ghost', 'today');
    expect(taskApi.update).toHaveBeenCalledTimes(1);
  });

  it('moveTask moves a start-only task\'s start with it, so it lands in the column', async () => {
    const { store } = storeWith({ tasks: [makeTask({ id: 'm', title: '开会', startDate: iso(2025, 3, 6, 15) })] });
    await store.getState().moveTask('m', 'today');
    expect(taskApi.update).toHaveBeenCalledWith('m', { dueDate: iso(2025, 3, 5, 15), startDate: iso(2025, 3, 5, 15), taskState: 'todo' });
    expect(store.getState().getKanbanColumnTasks('today').map((t) => t.id)).toEqual(['m']);
    await store.getState().moveTask('m', 'later');
    expect(store.getState().getKanbanColumnTasks('later').map((t) => t.id)).toEqual(['m']);
  });

  it('reorderInColumn saves every order it changed and ignores failures', async () => {
    const tasks = [
      makeTask({ id: 'a', dueDate: iso(2025, 3, 5, 12), order: 5 }),
      makeTask({ id: 'b', dueDate: iso(2025, 3, 5, 13), order: 6 }),
      makeTask({ id: 'c', dueDate: iso(2025, 3, 5, 14), order: 7 }),
      makeTask({ id: 'x', dueDate: iso(2025, 3, 9, 14), order: 1 }),
    ];
    const { store } = storeWith({ tasks });
    vi.mocked(taskApi.update).mockRejectedValueOnce(new Error('boom'));
    await store.getState().reorderInColumn('c', 0, 'today');
    const calls = vi.mocked(taskApi.update).mock.calls.map(([id, patch]) => [id, patch]);
    expect(calls.sort()).toEqual([
      ['a', { order: 1 }],
      ['b', { order: 2 }],
      ['c', { order: 0 }],
    ]);
    expect(store.getState().tasks.map((t) => [t.id, t.order])).toEqual([
      ['a', 1],
      ['b', 2],
      ['c', 0],
      ['x', 1],
    ]);
    expect(store.getState().syncError).toBeNull();
  });

  it('keeps the occurrences of an unchanged recurring task as the same objects', () => {
    const { store } = storeWith({
      tasks: [
        makeTask({ id: 'r', dueDate: iso(2025, 3, 5, 18), recurrenceRule: { freq: 'daily', interval: 1 } }),
        makeTask({ id: 'x', dueDate: iso(2025, 3, 6, 9) }),
      ],
    });
    const before = store.getState().getKanbanColumnTasks('tomorrow');
    store.getState().toggleTaskStatus('x');
    const after = store.getState().getKanbanColumnTasks('tomorrow');
    expect(after).not.toBe(before);
    expect(after.find((t) => t.id === 'r#1')).toBe(before.find((t) => t.id === 'r#1'));
    store.setState({ tasks: store.getState().tasks.map((t) => (t.id === 'r' ? { ...t, title: 'new' } : t)) });
    expect(store.getState().getKanbanColumnTasks('tomorrow').find((t) => t.id === 'r#1')?.title).toBe('new');
  });

  it('the column selectors filter, expand and sort', () => {
    const { store } = storeWith({
      tasks: [
        makeTask({ id: 'late', dueDate: iso(2025, 3, 3, 9), title: 'late' }),
        makeTask({ id: 'r', dueDate: iso(2025, 3, 5, 18), recurrenceRule: { freq: 'daily', interval: 1 } }),
      ],
    });
    expect(store.getState().getKanbanColumnTasks('today').map((t) => t.id)).toEqual(['r']);
    expect(store.getState().getKanbanColumnTasks('tomorrow').map((t) => t.id)).toEqual(['r#1']);
    expect(store.getState().getOverdueTasksByColumn('week').map((t) => t.id)).toEqual(['late']);
    store.getState().setSearchQuery('LATE');
    expect(store.getState().getKanbanColumnTasks('today')).toEqual([]);
  });
});

describe('persistence', () => {
  it('saves the chosen fields under quillet-task-store', () => {
    const { store, mem } = storeWith();
    store.setState({ tasks: [makeTask({ id: 'a' })], syncError: 'x', selectedTaskId: 'a' });
    expect(Object.keys(saved(mem)).sort()).toEqual(['currentListId', 'lists', 'pendingGuestData', 'priorityFilter', 'searchQuery', 'tasks', 'trashedTasks']);
    expect(JSON.parse(mem.data.get(TASK_STORE_KEY)!).version).toBe(0);
  });

  it('starts without the demo data of early versions and without filters', () => {
    const { store } = storeWith({
      tasks: [makeTask({ id: 'task-1', userId: 'guest' })],
      lists: [{ id: 'L', name: 'n', color: '#3B82F6', order: 0, userId: 'guest', createdAt: '' }],
      currentListId: 'L',
      searchQuery: 'abc',
      priorityFilter: 'high',
    });
    expect(store.getState()).toMatchObject({ tasks: [], lists: [], currentListId: null, searchQuery: '', priorityFilter: null });
  });

  it('keeps saved tasks and ignores an unreadable field', () => {
    const { store } = storeWith({ tasks: [makeTask({ id: 'a' })], lists: 'nonsense', currentListId: 'L2' });
    expect(store.getState()).toMatchObject({ lists: [], currentListId: 'L2' });
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['a']);
  });

  it('keeps the readable saved items when some are damaged', () => {
    const { store } = storeWith({
      tasks: [makeTask({ id: 'a' }), null, { title: 'no id' }, makeTask({ id: 'b' })],
      pendingGuestData: { tasks: [makeTask({ id: 'g' }), 7], lists: [], trashedTasks: [] },
    });
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['a', 'b']);
    expect(store.getState().pendingGuestData?.tasks.map((t) => t.id)).toEqual(['g']);
  });

  it('rewrites the entry only when a saved field changed, so another window\'s save stays', () => {
    const { store, mem } = storeWith({ tasks: [makeTask({ id: 'a' })] });
    const other = JSON.stringify({ state: { tasks: [makeTask({ id: 'a' }), makeTask({ id: 'b' })] }, version: 0 });
    mem.data.set(TASK_STORE_KEY, other);
    store.setState({ isLoading: true, syncError: 'x', selectedTaskId: 'a' });
    store.getState().setEditModalOpen(true);
    expect(mem.data.get(TASK_STORE_KEY)).toBe(other);
    store.getState().setSearchQuery('q');
    expect(saved(mem).tasks.map((t: Task) => t.id)).toEqual(['a']);
    expect(saved(mem).searchQuery).toBe('q');
  });

  it('does not rewrite the entry when a reload brings what it already holds', () => {
    const tasks = [makeTask({ id: 'a' }), makeTask({ id: 'b' })];
    const { store, mem } = storeWith({ tasks, lists: [], currentListId: null, searchQuery: '', priorityFilter: null, trashedTasks: [], pendingGuestData: null });
    const setItem = vi.fn();
    const text = { getItem: mem.store.getItem, removeItem: mem.store.removeItem, setItem };
    const again = createTaskStore({ textStore: () => text });
    again.setState({ tasks: JSON.parse(JSON.stringify(tasks)) });
    expect(setItem).not.toHaveBeenCalled();
    again.setState({ tasks: [...tasks, makeTask({ id: 'c' })] });
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(store.getState().tasks).toHaveLength(2);
  });

  it('counts an entry read again as saved: a change of an unsaved field then builds no copy of it', () => {
    const { store, mem } = storeWith({ tasks: [makeTask({ id: 'a' })] });
    const other = JSON.stringify({ state: { tasks: [makeTask({ id: 'a' }), makeTask({ id: 'b' })] }, version: 0 });
    mem.data.set(TASK_STORE_KEY, other);
    store.reread();
    expect(store.getState().tasks.map((t) => t.id)).toEqual(['a', 'b']);
    const stringify = vi.spyOn(JSON, 'stringify');
    store.setState({ selectedTaskId: 'b', isLoading: true });
    expect(stringify.mock.calls.filter(([value]) => value && typeof value === 'object' && 'state' in value)).toEqual([]);
    stringify.mockRestore();
    expect(mem.data.get(TASK_STORE_KEY)).toBe(other);
    store.getState().setSearchQuery('q');
    expect(saved(mem)).toMatchObject({ searchQuery: 'q', tasks: [expect.objectContaining({ id: 'a' }), expect.objectContaining({ id: 'b' })] });
  });

  it('writes what the start of the page reset at the first change', () => {
    const { store, mem } = storeWith({ tasks: [makeTask({ id: 'a' })], searchQuery: 'abc' });
    store.setState({ isLoading: true });
    expect(saved(mem)).toMatchObject({ searchQuery: '', tasks: [expect.objectContaining({ id: 'a' })] });
  });

  it('drops the trash from the saved copy when the storage is full', () => {
    const writes: string[] = [];
    let failures = 1;
    const text = {
      getItem: () => null,
      removeItem: () => undefined,
      setItem: (_k: string, v: string) => {
        if (failures-- > 0) throw Object.assign(new Error('full'), { name: 'QuotaExceededError' });
        writes.push(v);
      },
    };
    const storage = createTaskStoreStorage(() => text);
    storage.setItem('k', { state: { tasks: [], trashedTasks: [makeTask()] } as never, version: 0 });
    expect(JSON.parse(writes[0]).state.trashedTasks).toEqual([]);
    failures = 2;
    storage.setItem('k', { state: { tasks: [makeTask()], trashedTasks: [] } as never, version: 0 });
    expect(console.error).toHaveBeenCalledWith('[taskStore] localStorage full even after cleanup');
  });
});

describe('syncLocalToApi', () => {
  const list = (id: string, name: string): TaskList => ({ id, name, color: '#10B981', order: 1, userId: 'g', createdAt: '' });

  /** A store holding what a guest handed over (and nothing of the account's own). */
  const guestStore = (data: { tasks?: Task[]; lists?: TaskList[]; trashedTasks?: Task[] }) =>
    storeWith({ pendingGuestData: { tasks: [], lists: [], trashedTasks: [], ...data } });

  function serviceWith(accountLists: TaskList[]) {
    let n = 0;
    vi.mocked(taskApi.list).mockResolvedValue([]);
    vi.mocked(taskListApi.list).mockResolvedValue(accountLists);
    vi.mocked(taskListApi.create).mockImplementation(async (input) => list(`new-L${++n}`, input.name));
    vi.mocked(taskApi.create).mockImplementation(async (input) => makeTask({ ...input, id: `new-${input.title}` } as Partial<Task>));
  }

  it('maps a guest list onto the account list of the same name', async () => {
    const { store } = guestStore({ tasks: [makeTask({ id: 'g1', title: 'a', listId: 'gL' })], lists: [list('gL', '工作')] });
    serviceWith([list('accL', '工作')]);
    await store.getState().syncLocalToApi();
    expect(taskListApi.create).not.toHaveBeenCalled();
    // Keyed by the guest record, so a create whose answer was lost is not made twice.
    expect(taskApi.create).toHaveBeenCalledWith(expect.objectContaining({ title: 'a', listId: 'accL' }), { key: 'guest-upload-g1' });
    expect(store.getState()).toMatchObject({ isSyncingToApi: false, pendingGuestData: null });
  });

  it('carries done state, trash and parents, and never the account\'s own tasks', async () => {
    const parent = makeTask({ id: 'p', title: 'parent' });
    const child = makeTask({ id: 'c', title: 'child', parentId: 'p', taskState: 'done' });
    const trashed = makeTask({ id: 't', title: 'bin' });
    const { store } = guestStore({ tasks: [child, parent], trashedTasks: [trashed] });
    serviceWith([]);
    await store.getState().syncLocalToApi();
    expect(vi.mocked(taskApi.create).mock.calls.map(([i]) => [i.title, i.parentId])).toEqual([
      ['parent', null],
      ['bin', null],
      ['child', 'new-parent'],
    ]);
    // Done as created: no second request.
    expect(taskApi.create).toHaveBeenCalledWith(expect.objectContaining({ title: 'child', taskState: 'done' }), expect.anything());
    expect(taskApi.update).not.toHaveBeenCalled();
    expect(taskApi.remove).toHaveBeenCalledWith('new-bin');
    vi.mocked(taskApi.create).mockClear();
    store.setState({ tasks: [makeTask({ id: 'later' })] });
    await store.getState().syncLocalToApi();
    expect(taskApi.create).not.toHaveBeenCalled();
  });

  it('keeps what failed for a later attempt', async () => {
    const ok = makeTask({ id: 'ok', title: 'ok' });
    const bad = makeTask({ id: 'bad', title: 'bad' });
    const { store, mem } = guestStore({ tasks: [ok, bad], lists: [list('gL', '新清单')] });
    serviceWith([]);
    vi.mocked(taskListApi.create).mockRejectedValueOnce(refused('清单太多'));
    vi.mocked(taskApi.create).mockImplementation(async (input) => {
      if (input.title === 'bad') throw refused('标题非法');
      return makeTask({ ...input, id: `new-${input.title}` } as Partial<Task>);
    });
    await store.getState().syncLocalToApi();
    expect(store.getState().pendingGuestData).toMatchObject({ tasks: [bad], lists: [list('gL', '新清单')], trashedTasks: [] });
    expect(store.getState().syncError).toBe('部分本地数据未能上传到账户，将在下次同步时重试');
    expect(saved(mem).pendingGuestData.tasks).toEqual([bad]);

    // The next attempt sends only what is left.
    vi.mocked(taskApi.create).mockClear();
    vi.mocked(taskApi.create).mockImplementation(async (input) => makeTask({ ...input, id: `new-${input.title}` } as Partial<Task>));
    store.setState({ tasks: [makeTask({ id: 'account-task' })] });
    await store.getState().syncLocalToApi();
    expect(vi.mocked(taskApi.create).mock.calls.map(([i]) => i.title)).toEqual(['bad']);
    expect(store.getState().pendingGuestData).toBeNull();
  });

  const created = () => vi.mocked(taskApi.create).mock.calls.map(([i]) => [i.title, i.parentId ?? null, i.listId ?? null]);
  const retry = async (store: ReturnType<typeof storeWith>['store']) => {
    vi.mocked(taskApi.create).mockClear();
    vi.mocked(taskApi.remove).mockClear();
    vi.mocked(taskApi.remove).mockResolvedValue(undefined as never);
    vi.mocked(taskListApi.create).mockImplementation(async (input) => list('new-L', input.name));
    vi.mocked(taskApi.create).mockImplementation(async (input) => makeTask({ ...input, id: `new-${input.title}` } as Partial<Task>));
    await store.getState().syncLocalToApi();
  };

  it('maps a trashed parent before its live subtask', async () => {
    const { store } = guestStore({
      tasks: [makeTask({ id: 'c', title: 'child', parentId: 'p' })],
      trashedTasks: [makeTask({ id: 'p', title: 'parent' })],
    });
    serviceWith([]);
    await store.getState().syncLocalToApi();
    expect(created()).toEqual([
      ['parent', null, null],
      ['child', 'new-parent', null],
    ]);
    expect(taskApi.remove).toHaveBeenCalledWith('new-parent');
    expect(store.getState().pendingGuestData).toBeNull();
  });

  it('keeps the id map between attempts, so a later subtask still finds its parent', async () => {
    const { store } = guestStore({
      tasks: [makeTask({ id: 'p', title: 'parent' }), makeTask({ id: 'c', title: 'child', parentId: 'p' })],
    });
    serviceWith([]);
    vi.mocked(taskApi.create).mockImplementation(async (input) => {
      if (input.title === 'child') throw refused('忙');
      return makeTask({ ...input, id: `new-${input.title}` } as Partial<Task>);
    });
    await store.getState().syncLocalToApi();
    expect(store.getState().pendingGuestData?.tasks.map((t) => t.id)).toEqual(['c']);
    await retry(store);
    expect(created()).toEqual([['child', 'new-parent', null]]);
    expect(store.getState().pendingGuestData).toBeNull();
  });

  it('holds the tasks of a refused list until their list is uploaded', async () => {
    const { store } = guestStore({
      tasks: [makeTask({ id: 'a', title: 'in list', listId: 'gL' }), makeTask({ id: 'b', title: 'loose' })],
      lists: [list('gL', '新清单')],
    });
    serviceWith([]);
    vi.mocked(taskListApi.create).mockRejectedValueOnce(refused('清单太多'));
    await store.getState().syncLocalToApi();
    expect(created()).toEqual([['loose', null, null]]);
    expect(store.getState().pendingGuestData?.tasks.map((t) => t.id)).toEqual(['a']);
    await retry(store);
    expect(created()).toEqual([['in list', null, 'new-L']]);
    expect(store.getState().pendingGuestData).toBeNull();
  });

  it('a trashed task whose removal failed stays pending, and the next attempt only removes it', async () => {
    const { store } = guestStore({ trashedTasks: [makeTask({ id: 't', title: 'bin' })] });
    serviceWith([]);
    vi.mocked(taskApi.remove).mockRejectedValueOnce(refused('忙'));
    await store.getState().syncLocalToApi();
    expect(store.getState().pendingGuestData).toMatchObject({ trashedTasks: [{ id: 't' }], taskIds: { t: 'new-bin' } });
    expect(store.getState().syncError).toBe('部分本地数据未能上传到账户，将在下次同步时重试');
    await retry(store);
    expect(taskApi.create).not.toHaveBeenCalled();
    expect(taskApi.remove).toHaveBeenCalledWith('new-bin');
    expect(store.getState().pendingGuestData).toBeNull();
  });

  it('uploads nothing and keeps the guest data when the account cannot be read', async () => {
    const { store } = guestStore({ tasks: [makeTask({ id: 'g', title: 'g' })] });
    vi.mocked(taskApi.list).mockRejectedValue(refused('服务维护中'));
    await store.getState().syncLocalToApi();
    expect(taskApi.create).not.toHaveBeenCalled();
    expect(store.getState().pendingGuestData?.tasks.map((t) => t.id)).toEqual(['g']);
    expect(store.getState().isSyncingToApi).toBe(false);
    expect(store.getState().syncError).toBe('部分本地数据未能上传到账户，将在下次同步时重试');
  });
});

describe('a sticky-note window keeps only its own task', () => {
  it.each([
    ['#/sticky?taskId=t1', 't1'],
    ['#/sticky?taskId=a%2Fb&x=1', 'a/b'],
    ['#/sticky?taskId=', null],
    ['#/sticky', null],
    ['#/', null],
    ['#/task-modal?mode=edit&taskId=t1', null],
    ['#/stickyx?taskId=t1', null],
  ])('%s names the note of %s', (hash, id) => {
    expect(noteTaskIdOf(hash)).toBe(id);
  });

  function scoped(tasks: Task[]) {
    const mem = memoryText({ [TASK_STORE_KEY]: JSON.stringify({ state: { tasks, trashedTasks: tasks.slice(0, 3) }, version: 0 }) });
    const store = createTaskStore({ textStore: () => mem.store, scopeTaskId: 't7' });
    return { store, mem };
  }
  const account = () => [
    ...Array.from({ length: 500 }, (_, i) => makeTask({ id: `t${i}` })),
    makeTask({ id: 's1', parentId: 't7' }),
    makeTask({ id: 's2', parentId: 't8' }),
  ];

  it('loads the task and its subtasks from a large entry, and never writes the shared entry', async () => {
    const { store, mem } = scoped(account());
    const before = mem.data.get(TASK_STORE_KEY);
    expect(store.getState().tasks.map((t) => t.id).sort()).toEqual(['s1', 't7']);
    expect(store.getState().trashedTasks).toEqual([]);

    await store.getState().updateTask('t7', { title: '改过' });
    expect(store.getState().tasks.find((t) => t.id === 't7')?.title).toBe('改过');
    expect(mem.data.get(TASK_STORE_KEY)).toBe(before);
  });

  it('a reload from the service keeps only the scope', async () => {
    const { store } = scoped([]);
    vi.mocked(taskApi.list).mockResolvedValue(account());
    vi.mocked(taskListApi.list).mockResolvedValue([]);
    await store.getState().loadFromApi();
    expect(store.getState().tasks.map((t) => t.id).sort()).toEqual(['s1', 't7']);
  });

  it.each([
    ['#/sticky?taskId=t1', 't1'],
    ['#/sticky?prepared=1', ''],
    ['#/sticky', ''],
    ['#/', null],
    ['#/task-modal?mode=edit&taskId=t1', null],
  ])('the window at %s keeps the scope %j', (hash, scope) => {
    expect(noteScopeOf(hash)).toBe(scope);
  });

  it('a prepared note keeps no task until it is given one, once, and never writes the shared entry', async () => {
    const mem = memoryText({ [TASK_STORE_KEY]: JSON.stringify({ state: { tasks: account() }, version: 0 }) });
    const before = mem.data.get(TASK_STORE_KEY);
    const reads = vi.spyOn(mem.store, 'getItem');
    const store = createTaskStore({ textStore: () => mem.store, scopeTaskId: '' });
    expect(store.getState().tasks).toEqual([]);
    // Nothing of the account's entry is read before the note has a task, not even when another window saves.
    await store.persist.rehydrate();
    expect(store.getState().tasks).toEqual([]);
    expect(reads).not.toHaveBeenCalled();

    expect(store.takeScope('t7')).toBe(true);
    expect(reads).toHaveBeenCalledTimes(1);
    expect(store.getState().tasks.map((t) => t.id).sort()).toEqual(['s1', 't7']);
    expect(store.takeScope('t8')).toBe(false);
    expect(store.getState().tasks.map((t) => t.id).sort()).toEqual(['s1', 't7']);

    await store.getState().updateTask('t7', { title: '改过' });
    expect(mem.data.get(TASK_STORE_KEY)).toBe(before);
    expect(createTaskStore({ textStore: () => mem.store }).takeScope('t7')).toBe(false);
  });

  it('keeps its records, and draws nothing again, when another window saves changes to other tasks', async () => {
    const tasks = account();
    const { store, mem } = scoped(tasks);
    const held = store.getState().tasks;
    const others = tasks.map((t) => (t.id === 't7' || t.parentId === 't7' ? t : { ...t, title: '别处改过' }));
    mem.data.set(TASK_STORE_KEY, JSON.stringify({ state: { tasks: others }, version: 0 }));
    await store.persist.rehydrate();
    expect(store.getState().tasks).toBe(held);
  });

  it('takes up what another window saves', async () => {
    const { store, mem } = scoped([makeTask({ id: 't7', title: '旧' })]);
    mem.data.set(TASK_STORE_KEY, JSON.stringify({ state: { tasks: [...account().slice(0, 6), makeTask({ id: 't7', title: '新' })] }, version: 0 }));
    await store.persist.rehydrate();
    expect(store.getState().tasks.map((t) => t.title)).toContain('新');
    expect(store.getState().tasks.every((t) => t.id === 't7' || t.parentId === 't7')).toBe(true);
  });
});
