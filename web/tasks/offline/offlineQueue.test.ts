import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError, type ApiClient } from '../../foundation/api/client';
import { createQueueStore, useQueueStore, type PendingOperation } from './queueStore';
import { createTaskApi, createTaskListApi, rawTaskApi, rawTaskListApi, taskApi, taskListApi } from '../api/taskApi';
import { makeTask } from '../testing/makeTask';
import { useTaskStore } from '../store/taskStore';
import {
  discardGivenUp,
  handleConnectivityChange,
  installOfflineLayer,
  isNetworkError,
  MAX_RETRIES,
  processQueue,
  refusalText,
  retryGivenUp,
  rewriteLocalId,
  startQueueReplay,
} from './offlineQueue';
import { localReadFailure } from './localAnswers';

const networkDown = () => new Error('Network error: Connection refused (http://127.0.0.1:8805/api/v1/tasks)');
const refusal = (message = '任务不存在') => new ApiError(message, 404, 404);
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

type Mode = 'ok' | 'network' | 'refuse';

/** A client whose every call answers by `mode`; successful writes echo an id. */
function fakeClient() {
  const state = { mode: 'ok' as Mode };
  const answer = vi.fn(async (..._args: unknown[]) => {
    if (state.mode === 'network') throw networkDown();
    if (state.mode === 'refuse') throw refusal('参数错误');
    return { id: 'svc-1' };
  });
  const client = { get: answer, post: answer, patch: answer, del: answer } as unknown as ApiClient;
  return { state, answer, client };
}

function freshLayer() {
  const fake = fakeClient();
  const tasks = createTaskApi(fake.client);
  const lists = createTaskListApi(fake.client);
  installOfflineLayer(tasks, lists);
  return { ...fake, tasks, lists };
}

const queue = () => useQueueStore.getState().pendingOperations;
const strip = (ops: PendingOperation[]) => ops.map(({ method, path, body, retryCount }) => ({ method, path, body, retryCount }));

function setOnline(online: boolean) {
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => online });
}

const saved = [taskApi, taskListApi, rawTaskApi, rawTaskListApi].map((o) => ({ ...o }));

beforeEach(() => {
  setOnline(true);
  localStorage.clear();
  useQueueStore.bindAccount('acct-test');
  useQueueStore.setState({ pendingOperations: [], isOffline: false });
  useTaskStore.setState({ tasks: [], lists: [], trashedTasks: [], syncError: null });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  [taskApi, taskListApi, rawTaskApi, rawTaskListApi].forEach((o, i) => Object.assign(o, saved[i]));
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('isNetworkError', () => {
  it.each([
    ['a text, not an error object', 'Network error: down', false],
    ['an object with a message', { message: 'Network error' }, false],
    ['an ended session', new Error('登录已过期，请重新登录'), false],
    ['a transport error naming Unauthorized', new Error('Network error: Unauthorized (http://x)'), false],
    ['Forbidden in any case', new Error('connection FORBIDDEN'), false],
    ['the client\'s transport error', networkDown(), true],
    ['Failed to fetch', new TypeError('Failed to fetch'), true],
    ['the native client\'s send failure', new Error('error sending request for url'), true],
    ['a time-out', new Error('Request Timed Out'), true],
    ['a DNS failure', new Error('dns lookup failed'), true],
    ['a service refusal', refusal('参数错误'), false],
  ])('%s → %s', (_case, failure, expected) => {
    expect(isNetworkError(failure)).toBe(expected);
  });
});

describe('the wrapped operations with the service unreachable', () => {
  it('create answers with a local task and queues POST /tasks', async () => {
    const { state, tasks } = freshLayer();
    state.mode = 'network';
    const task = await tasks.create({ title: '离线任务', dueDate: '2025-03-05T01:00:00.000Z', tags: ['a'] });
    expect(task).toMatchObject({
      title: '离线任务',
      dueDate: '2025-03-05T01:00:00.000Z',
      tags: ['a'],
      userId: 'offline',
      importance: 'medium',
      taskState: 'todo',
      allDay: false,
      progress: 0,
      description: null,
      completedAt: null,
      aiGenerated: false,
    });
    expect(task.id).toMatch(UUID);
    expect(strip(queue())).toEqual([{ method: 'POST', path: '/tasks', body: { title: '离线任务', dueDate: '2025-03-05T01:00:00.000Z', tags: ['a'] }, retryCount: 0 }]);
    expect(queue()[0].localId).toBe(task.id);
    expect(queue()[0].id).toMatch(/^POST--tasks-\d+-[0-9a-f]{5}$/);
  });

  const a = makeTask({ id: 'a', title: '旧标题' });
  const trashed = makeTask({ id: 'z', title: '回收站', taskState: 'done', deletedAt: '2025-01-01T00:00:00.000Z' });
  it.each([
    ['update of a known task', (t: ReturnType<typeof freshLayer>) => t.tasks.update('a', { title: '新' }), 'PATCH', '/tasks/a', { title: '新' }, { ...a, title: '新' }],
    ['update of an unknown task', (t: ReturnType<typeof freshLayer>) => t.tasks.update('q', { title: '新' }), 'PATCH', '/tasks/q', { title: '新' }, { title: '新' }],
    ['remove', (t: ReturnType<typeof freshLayer>) => t.tasks.remove('a'), 'DELETE', '/tasks/a', undefined, a],
    ['restore', (t: ReturnType<typeof freshLayer>) => t.tasks.restore('z'), 'POST', '/tasks/z/restore', undefined, { ...trashed, taskState: 'todo', deletedAt: null }],
    ['restore of an unknown task', (t: ReturnType<typeof freshLayer>) => t.tasks.restore('q'), 'POST', '/tasks/q/restore', undefined, { id: 'q', taskState: 'todo', deletedAt: null }],
    ['permanentDelete', (t: ReturnType<typeof freshLayer>) => t.tasks.permanentDelete('z'), 'DELETE', '/tasks/z/permanent', undefined, {}],
    ['list remove', (t: ReturnType<typeof freshLayer>) => t.lists.remove('L1'), 'DELETE', '/task-lists/L1', undefined, {}],
    ['deleteReminder', (t: ReturnType<typeof freshLayer>) => t.tasks.deleteReminder('a', 'r1'), 'DELETE', '/tasks/a/reminders/r1', undefined, { count: 1 }],
  ])('%s', async (_case, act, method, path, body, answer) => {
    useTaskStore.setState({ tasks: [a], trashedTasks: [trashed] });
    const layer = freshLayer();
    layer.state.mode = 'network';
    expect(await act(layer)).toEqual(answer);
    expect(strip(queue())).toEqual([{ method, path, body, retryCount: 0 }]);
  });

  it('list and reminder creation answer with local records', async () => {
    const { state, tasks, lists } = freshLayer();
    state.mode = 'network';
    const list = await lists.create({ name: '工作', color: '' });
    expect(list).toMatchObject({ name: '工作', color: '#3B82F6', userId: 'offline' });
    const reminder = await tasks.createReminder('a', { type: 'before_start', offsetMinutes: 15 });
    expect(reminder).toMatchObject({ taskId: 'a', type: 'before_start', offsetMinutes: 15, channel: 'in_app', isActive: true, triggeredAt: null });
    expect(queue().map((op) => [op.method, op.path, op.localId])).toEqual([
      ['POST', '/task-lists', list.id],
      ['POST', '/tasks/a/reminders', reminder.id],
    ]);
  });

  it('reads answer from the store, whatever the filters, and say where the answer came from', async () => {
    useTaskStore.setState({ tasks: [a], lists: [{ id: 'L', name: 'n', color: '#000000', order: 0, userId: 'u', createdAt: '' }] });
    const { state, tasks, lists } = freshLayer();
    state.mode = 'network';
    const listed = await tasks.list({ listId: 'other' });
    expect(listed).toEqual([a]);
    expect(localReadFailure(listed)).toBeInstanceOf(Error);
    expect((await lists.list()).map((l) => l.id)).toEqual(['L']);
    expect(queue()).toEqual([]);
  });

  it('a refusal by the service is passed on and queues nothing', async () => {
    const { state, tasks } = freshLayer();
    state.mode = 'refuse';
    await expect(tasks.create({ title: 'x' })).rejects.toThrow('参数错误');
    await expect(tasks.list()).rejects.toThrow('参数错误');
    expect(queue()).toEqual([]);
  });

  it.each([
    // [case, replay of the older entry, the service for the new one, new one queued, failure shown]
    ['the service still unreachable: it queues behind without being sent', 'network', 'ok', true, null],
    ['the service back: the older one goes first, then this one directly', 'ok', 'ok', false, null],
    ['the service refuses it: the refusal is shown at once, nothing queued', 'ok', 'refuse', false, '参数错误'],
    ['the session ended: shown at once, nothing queued', 'session', 'refuse', false, '参数错误'],
  ] as const)('while a change waits, a new one: %s', async (_case, replay, mode, queued, shown) => {
    const { state, tasks, answer } = freshLayer();
    state.mode = 'network';
    await tasks.update('a', { title: '1' });
    vi.spyOn(useTaskStore.getState(), 'loadFromApi').mockResolvedValue();
    const request = vi.spyOn(api, 'request').mockImplementation(async () => {
      if (replay === 'network') throw networkDown();
      if (replay === 'session') throw new ApiError('登录已过期，请重新登录', 401, 401);
      return {};
    });
    state.mode = mode;
    answer.mockClear();
    const result = tasks.update('a', { title: '2' });
    if (shown) await expect(result).rejects.toThrow(shown);
    else await result;
    expect(request).toHaveBeenCalledWith('PATCH', '/tasks/a', { title: '1' }, { asAccount: 'acct-test' });
    expect(answer).toHaveBeenCalledTimes(queued ? 0 : 1);
    const bodies = queue().map((op) => op.body);
    if (queued) expect(bodies).toEqual([{ title: '1' }, { title: '2' }]);
    else expect(bodies).toEqual(replay === 'ok' ? [] : [{ title: '1' }]);
  });
});

describe('processQueue', () => {
  const op = (id: string, path: string, fields: Partial<PendingOperation> = {}): PendingOperation => ({
    method: 'PATCH',
    path,
    body: { title: id },
    id,
    retryCount: 0,
    createdAt: 1,
    ...fields,
  });

  it('sends an account\'s changes only for that account: another\'s wait for it, and nothing without one', async () => {
    useQueueStore.setState({ pendingOperations: [op('1', '/tasks/a')] });
    const sent: [string, unknown][] = [];
    vi.spyOn(api, 'request').mockImplementation(async (_m, path, _b, options) => {
      sent.push([path, options]);
      return {};
    });
    vi.spyOn(useTaskStore.getState(), 'loadFromApi').mockResolvedValue();
    useQueueStore.bindAccount('acct-other');
    expect(await processQueue()).toMatchObject({ success: 0, failed: 0 });
    useQueueStore.bindAccount(null);
    expect(await processQueue()).toMatchObject({ success: 0, failed: 0 });
    expect(sent).toEqual([]);
    useQueueStore.bindAccount('acct-test');
    expect(await processQueue()).toMatchObject({ success: 1, failed: 0 });
    expect(sent).toEqual([['/tasks/a', { asAccount: 'acct-test' }]]);
  });

  it('with a refusal in the middle sends all three in order, keeps the second with one retry and reloads once', async () => {
    useQueueStore.setState({ pendingOperations: [op('1', '/tasks/a'), op('2', '/tasks/b'), op('3', '/tasks/c')] });
    const sent: string[] = [];
    vi.spyOn(api, 'request').mockImplementation(async (_m, path) => {
      sent.push(path);
      if (path === '/tasks/b') throw refusal();
      return {};
    });
    const load = vi.spyOn(useTaskStore.getState(), 'loadFromApi').mockResolvedValue();
    expect(await processQueue()).toEqual({ success: 2, failed: 1 });
    expect(sent).toEqual(['/tasks/a', '/tasks/b', '/tasks/c']);
    expect(queue().map((o) => [o.id, o.retryCount])).toEqual([['2', 1]]);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('a network failure stops the pass without counting a retry', async () => {
    useQueueStore.setState({ pendingOperations: [op('1', '/tasks/a'), op('2', '/tasks/b'), op('3', '/tasks/c')] });
    const request = vi.spyOn(api, 'request').mockImplementation(async (_m, path) => {
      if (path === '/tasks/b') throw networkDown();
      return {};
    });
    vi.spyOn(useTaskStore.getState(), 'loadFromApi').mockResolvedValue();
    expect(await processQueue()).toEqual({ success: 1, failed: 0, interrupted: 'network' });
    expect(request).toHaveBeenCalledTimes(2);
    expect(queue().map((o) => [o.id, o.retryCount])).toEqual([['2', 0], ['3', 0]]);
  });

  it('an entry given up after its retries stays stored with its refusal and is never sent again', async () => {
    useQueueStore.setState({ pendingOperations: [op('1', '/tasks/a', { retryCount: MAX_RETRIES - 1 })] });
    const request = vi.spyOn(api, 'request').mockRejectedValue(refusal('任务不存在'));
    expect(await processQueue()).toEqual({ success: 0, failed: 1 });
    expect(await processQueue()).toEqual({ success: 0, failed: 0 });
    expect(request).toHaveBeenCalledTimes(1);
    expect(queue().map((o) => [o.id, o.retryCount, o.failure])).toEqual([['1', MAX_RETRIES, '任务不存在']]);
  });

  it('runs one pass at a time', async () => {
    useQueueStore.setState({ pendingOperations: [op('1', '/tasks/a')] });
    let release!: () => void;
    const request = vi.spyOn(api, 'request').mockImplementation(() => new Promise((r) => (release = () => r({}))));
    vi.spyOn(useTaskStore.getState(), 'loadFromApi').mockResolvedValue();
    const first = processQueue();
    const second = processQueue();
    await vi.waitFor(() => expect(request).toHaveBeenCalled());
    release();
    expect(await first).toEqual({ success: 1, failed: 0 });
    expect(await second).toEqual({ success: 1, failed: 0 });
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('a replayed create gives its service id to the entries after it and to the store', async () => {
    const local = makeTask({ id: 'local-1', title: '离线' });
    const child = makeTask({ id: 'c', parentId: 'local-1' });
    useTaskStore.setState({ tasks: [local, child], selectedTaskId: 'local-1' });
    useQueueStore.setState({
      pendingOperations: [
        op('1', '/tasks', { method: 'POST', body: { title: '离线' }, localId: 'local-1' }),
        op('2', '/tasks/local-1', { body: { taskState: 'done' } }),
        op('3', '/tasks/local-1', { method: 'DELETE', body: undefined }),
      ],
    });
    const sent: string[] = [];
    vi.spyOn(api, 'request').mockImplementation(async (method, path) => {
      sent.push(`${method} ${path}`);
      return method === 'POST' ? { ...local, id: 'svc-9', userId: 'u1' } : {};
    });
    vi.spyOn(useTaskStore.getState(), 'loadFromApi').mockResolvedValue();
    await processQueue();
    expect(sent).toEqual(['POST /tasks', 'PATCH /tasks/svc-9', 'DELETE /tasks/svc-9']);
    expect(useTaskStore.getState().tasks.map((t) => [t.id, t.parentId])).toEqual([['svc-9', null], ['c', 'svc-9']]);
    expect(useTaskStore.getState().selectedTaskId).toBe('svc-9');
  });
});

describe('rewriteLocalId', () => {
  it.each([
    ['a task path', { path: '/tasks/L' }, { path: '/tasks/S' }],
    ['a sub-resource path', { path: '/tasks/L/reminders/r1' }, { path: '/tasks/S/reminders/r1' }],
    ['a list path', { path: '/task-lists/L' }, { path: '/task-lists/S' }],
    ['listId and parentId of a body', { path: '/tasks', body: { title: 't', listId: 'L', parentId: 'L' } }, { path: '/tasks', body: { title: 't', listId: 'S', parentId: 'S' } }],
    ['another id that merely contains it', { path: '/tasks/L2', body: { listId: 'xL' } }, { path: '/tasks/L2', body: { listId: 'xL' } }],
  ])('%s', (_case, before, after) => {
    const op: PendingOperation = { method: 'PATCH', id: 'x', retryCount: 0, createdAt: 1, ...before };
    const [out] = rewriteLocalId([op], 'L', 'S');
    expect({ path: out.path, body: out.body }).toEqual({ path: after.path, body: (after as { body?: unknown }).body });
    if (before.path === after.path && JSON.stringify(before) === JSON.stringify(after)) expect(out).toBe(op);
  });
});

describe('replay triggers', () => {
  it('going offline and back replays once, 500 ms after the "online" event, in the replaying window', async () => {
    vi.useFakeTimers();
    useQueueStore.setState({
      pendingOperations: [{ method: 'DELETE', path: '/tasks/a', id: '1', retryCount: 0, createdAt: 1 }],
    });
    const request = vi.spyOn(api, 'request').mockResolvedValue({});
    vi.spyOn(useTaskStore.getState(), 'loadFromApi').mockResolvedValue();
    setOnline(false);
    const stop = startQueueReplay({ hasSession: async () => true });
    handleConnectivityChange();
    expect(useQueueStore.getState().isOffline).toBe(true);
    setOnline(true);
    handleConnectivityChange();
    setOnline(false);
    handleConnectivityChange();
    setOnline(true);
    handleConnectivityChange();
    await vi.advanceTimersByTimeAsync(499);
    expect(request).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(request).toHaveBeenCalledTimes(1);
    stop();
  });

  it('replays at start and every 30 s while entries wait, without a network change', async () => {
    vi.useFakeTimers();
    useQueueStore.setState({
      pendingOperations: [{ method: 'DELETE', path: '/tasks/a', id: '1', retryCount: 0, createdAt: 1 }],
    });
    let down = true;
    const request = vi.spyOn(api, 'request').mockImplementation(async () => {
      if (down) throw networkDown();
      return {};
    });
    vi.spyOn(useTaskStore.getState(), 'loadFromApi').mockResolvedValue();
    const stop = startQueueReplay({ hasSession: async () => true });
    await vi.advanceTimersByTimeAsync(0);
    expect(request).toHaveBeenCalledTimes(1);
    down = false;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(request).toHaveBeenCalledTimes(2);
    expect(queue()).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(request).toHaveBeenCalledTimes(2);
    stop();
  });

  it('a read the service answers while entries wait starts a pass at once', async () => {
    vi.useFakeTimers();
    useQueueStore.setState({
      pendingOperations: [{ method: 'DELETE', path: '/tasks/a', id: '1', retryCount: 0, createdAt: 1 }],
    });
    let down = true;
    const request = vi.spyOn(api, 'request').mockImplementation(async () => {
      if (down) throw networkDown();
      return {};
    });
    vi.spyOn(useTaskStore.getState(), 'loadFromApi').mockResolvedValue();
    const stop = startQueueReplay({ hasSession: async () => true });
    await vi.advanceTimersByTimeAsync(0);
    down = false;
    const { tasks } = freshLayer();
    await tasks.list();
    await vi.advanceTimersByTimeAsync(0);
    expect(request).toHaveBeenCalledTimes(2);
    expect(queue()).toEqual([]);
    stop();
  });

  it('a window that does not replay only records the network state', async () => {
    vi.useFakeTimers();
    useQueueStore.setState({
      pendingOperations: [{ method: 'DELETE', path: '/tasks/a', id: '1', retryCount: 0, createdAt: 1 }],
    });
    const request = vi.spyOn(api, 'request').mockResolvedValue({});
    setOnline(false);
    handleConnectivityChange();
    setOnline(true);
    handleConnectivityChange();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(request).not.toHaveBeenCalled();
  });
});

describe('the task store behind the offline layer', () => {
  it('the guest upload reaches the service or stays pending; it is never queued', async () => {
    const layer = freshLayer();
    layer.state.mode = 'network';
    const raw = fakeClient();
    raw.state.mode = 'network';
    const rawTasks = createTaskApi(raw.client);
    const rawLists = createTaskListApi(raw.client);
    Object.assign(rawTaskApi, { create: rawTasks.create, update: rawTasks.update, remove: rawTasks.remove });
    Object.assign(rawTaskListApi, { create: rawLists.create });
    Object.assign(taskApi, { list: async () => [] });
    Object.assign(taskListApi, { list: async () => [] });
    // The wrapped create would answer locally, queue, and the upload would count itself done.
    Object.assign(taskApi, { create: layer.tasks.create });
    const guest = makeTask({ id: 'g1', title: '游客任务', userId: 'guest-id' });
    useTaskStore.setState({ pendingGuestData: { tasks: [guest], lists: [], trashedTasks: [] }, isSyncingToApi: false });
    await useTaskStore.getState().syncLocalToApi();
    expect(raw.answer).toHaveBeenCalledTimes(1);
    expect(queue()).toEqual([]);
    expect(localStorage.getItem('quillet_has_synced_local_data')).toBeNull();
    expect(useTaskStore.getState().pendingGuestData?.tasks.map((t) => t.id)).toEqual(['g1']);
  });

  it('loadFromApi does not take a cached answer for the service\'s and keeps the tasks', async () => {
    vi.useFakeTimers();
    const layer = freshLayer();
    layer.state.mode = 'network';
    Object.assign(taskApi, { list: layer.tasks.list });
    Object.assign(taskListApi, { list: layer.lists.list });
    const a = makeTask({ id: 'a' });
    useTaskStore.setState({ tasks: [a] });
    const done = useTaskStore.getState().loadFromApi();
    await vi.advanceTimersByTimeAsync(0);
    expect(useTaskStore.getState().syncError).toBe('网络恢复中，正在同步...');
    await vi.advanceTimersByTimeAsync(4000);
    await done;
    expect(useTaskStore.getState().syncError).toMatch(/^Network error/);
    expect(useTaskStore.getState().tasks).toEqual([a]);
  });
});

describe('changes the queue gave up on', () => {
  const service = makeTask({ id: 'a', title: '服务上的任务' });
  const givenUp = (): PendingOperation[] => [
    { method: 'POST', path: '/tasks', body: { title: '被拒的任务' }, localId: 'L1', id: '1', retryCount: MAX_RETRIES - 1, createdAt: 1 },
    { method: 'DELETE', path: '/tasks/a', id: '2', retryCount: MAX_RETRIES - 1, createdAt: 2 },
  ];
  const serviceAnswers = () => {
    Object.assign(taskApi, { list: vi.fn(async () => [service]) });
    Object.assign(taskListApi, { list: vi.fn(async () => []) });
  };
  const boardIds = () => useTaskStore.getState().tasks.map((t) => t.id);

  async function giveUp() {
    useQueueStore.setState({ pendingOperations: givenUp() });
    vi.spyOn(api, 'request').mockRejectedValue(refusal('标题过长'));
    expect(await processQueue()).toEqual({ success: 0, failed: 2 });
    vi.mocked(api.request).mockReset();
  }

  it('keep their refusal across a restart and stay on the board through a reload', async () => {
    await giveUp();
    const restarted = createQueueStore({ accountId: 'acct-test', listenToOtherWindows: false });
    expect(restarted.getState().pendingOperations.map((o) => [o.id, o.retryCount, o.failure])).toEqual([
      ['1', MAX_RETRIES, '标题过长'],
      ['2', MAX_RETRIES, '标题过长'],
    ]);
    serviceAnswers();
    await useTaskStore.getState().loadFromApi();
    expect(boardIds()).toEqual(['L1']);
    expect(useTaskStore.getState().tasks[0]).toMatchObject({ title: '被拒的任务' });
  });

  it('a retry puts them back in line for the next pass, without their refusal', async () => {
    await giveUp();
    retryGivenUp();
    expect(queue().map((o) => [o.id, o.retryCount, 'failure' in o])).toEqual([['1', 0, false], ['2', 0, false]]);
    const sent: string[] = [];
    vi.spyOn(api, 'request').mockImplementation(async (method, path) => {
      sent.push(`${method} ${path}`);
      return method === 'POST' ? { ...makeTask({ id: 'svc-1', title: '被拒的任务' }) } : {};
    });
    serviceAnswers();
    expect(await processQueue()).toEqual({ success: 2, failed: 0 });
    expect(sent).toEqual(['POST /tasks', 'DELETE /tasks/a']);
    expect(queue()).toEqual([]);
  });

  it('dropping them leaves what still waits and shows the service\'s state again', async () => {
    await giveUp();
    useQueueStore.getState().addPendingOperation({ method: 'PATCH', path: '/tasks/a', body: { title: '等待中' } });
    serviceAnswers();
    await useTaskStore.getState().loadFromApi();
    expect(boardIds()).toEqual(['L1']);
    await discardGivenUp();
    expect(queue().map((o) => o.path)).toEqual(['/tasks/a']);
    expect(useTaskStore.getState().tasks.map((t) => [t.id, t.title])).toEqual([['a', '等待中']]);
  });

  it.each([
    ['an error\'s message', refusal('参数错误'), '参数错误'],
    ['an error without one', new Error(''), '服务拒绝了请求'],
    ['not an error', 'x', '服务拒绝了请求'],
    ['a long message, shortened', new Error('长'.repeat(500)), `${'长'.repeat(200)}…`],
  ])('keeps %s as the refusal', (_case, failure, text) => {
    expect(refusalText(failure)).toBe(text);
  });
});
