// The offline layer: task, list and reminder changes that cannot reach the
// service are queued (queueStore) and answered locally; the queue is
// replayed in order by the main window once the service can be reached.
import { api, isAccountChanged, isApiError, pathSegment } from '../../foundation/api/client';
import { MAX_RETRIES, useQueueStore, type PendingOperation } from './queueStore';
import { overlayPending } from './overlay';

export { MAX_RETRIES };
import { idSegment, taskApi, taskListApi, type TaskApi, type TaskListApi } from '../api/taskApi';
import type { Task, TaskList } from '../model/types';
import { useTaskStore } from '../store/taskStore';
import { markLocalRead } from './localAnswers';
import { localList, localReminder, localTask, offlineId } from './localRecords';

export const REPLAY_INTERVAL_MS = 30_000;
export const RECONNECT_DELAY_MS = 500;

type Method = PendingOperation['method'];

const NOT_NETWORK_WORDS = ['登录已过期', 'unauthorized', 'forbidden'];
const NETWORK_WORDS = [
  'network error',
  'failed to fetch',
  'error sending request',
  'connection',
  'offline',
  'dns',
  'unreachable',
  'timed out',
  'timeout',
];

/** Tells a failure to reach the service from any other failure. */
export function isNetworkError(failure: unknown): boolean {
  if (!(failure instanceof Error)) return false;
  const message = String(failure.message ?? '').toLowerCase();
  if (NOT_NETWORK_WORDS.some((w) => message.includes(w))) return false;
  return NETWORK_WORDS.some((w) => message.includes(w));
}

/** The renewal failed and the session is over: nothing queued can be sent until the next sign-in. */
function isSessionEnd(failure: unknown): boolean {
  return isApiError(failure) && failure.status === 401;
}

export function enqueueOperation(method: Method, path: string, body?: unknown, localId?: string): void {
  useQueueStore.getState().addPendingOperation({ method, path, body, ...(localId !== undefined ? { localId } : {}) });
}

/** Entries that a replay would still send. */
export function sendableOperations(operations: PendingOperation[]): PendingOperation[] {
  return operations.filter((op) => op.retryCount < MAX_RETRIES);
}

// ---- replay scheduling (main window only) ----

let replayer: { schedule(delayMs: number): void } | null = null;

/** Asks the replaying window for a pass soon; other windows leave it to the main window. */
function requestReplay(delayMs = RECONNECT_DELAY_MS): void {
  replayer?.schedule(delayMs);
}

// ---- the wrappers ----

interface Queued<T> {
  method: Method;
  path: string;
  body?: unknown;
  localId?: string;
  local: () => T;
}

/**
 * Calls the service; only a network failure queues the change and answers
 * locally, any other failure (a refusal, an ended session) goes to the caller
 * at once. While older changes wait they are sent first, so the service sees
 * the changes in the order they were made; when they cannot be sent, this one
 * queues behind them.
 */
async function writeThrough<T>(call: () => Promise<T>, queued: Queued<T>): Promise<T> {
  const queue = () => {
    enqueueOperation(queued.method, queued.path, queued.body, queued.localId);
    requestReplay();
    return queued.local();
  };
  if (sendableOperations(useQueueStore.getState().pendingOperations).length > 0) {
    const pass = await processQueue().catch(() => null);
    const waiting = sendableOperations(useQueueStore.getState().pendingOperations).length > 0;
    if (waiting && (pass === null || pass.interrupted === 'network')) return queue();
  }
  try {
    return await call();
  } catch (failure) {
    if (!isNetworkError(failure)) throw failure;
    return queue();
  }
}

async function readThrough<T extends object>(call: () => Promise<T>, cached: () => T): Promise<T> {
  try {
    const answer = await call();
    // The service answers again: send what waits for it without waiting for the
    // next period (entries it refused before wait for their next period).
    if (useQueueStore.getState().pendingOperations.some((op) => op.retryCount === 0)) requestReplay(0);
    return answer;
  } catch (failure) {
    if (!isNetworkError(failure)) throw failure;
    return markLocalRead(cached(), failure);
  }
}

const installed = new WeakSet<object>();

/** Replaces the eleven operations in the endpoint objects themselves, once. */
export function installOfflineLayer(tasks: TaskApi = taskApi, lists: TaskListApi = taskListApi): void {
  if (installed.has(tasks) && installed.has(lists)) return;
  const t = { ...tasks };
  const l = { ...lists };
  const store = () => useTaskStore.getState();
  const taskPath = (id: string) => `/tasks/${idSegment(id)}`;
  const listPath = (id: string) => `/task-lists/${pathSegment(id)}`;

  if (!installed.has(tasks)) {
    installed.add(tasks);
    tasks.create = (input) => {
      const id = offlineId();
      return writeThrough(() => t.create(input, { key: id }), { method: 'POST', path: '/tasks', body: input, localId: id, local: () => localTask(input, id) });
    };
    tasks.update = (id, patch) => {
      const path = taskPath(id);
      return writeThrough<unknown>(() => t.update(id, patch), {
        method: 'PATCH',
        path,
        body: patch,
        local: () => {
          const task = store().getTaskById(id);
          return task ? { ...task, ...patch } : { ...patch };
        },
      });
    };
    tasks.remove = (id) => {
      const path = taskPath(id);
      return writeThrough<unknown>(() => t.remove(id), { method: 'DELETE', path, local: () => store().getTaskById(id) });
    };
    tasks.restore = (id) => {
      const path = `${taskPath(id)}/restore`;
      return writeThrough(() => t.restore(id), {
        method: 'POST',
        path,
        local: () => ({ ...(store().trashedTasks.find((x) => x.id === id) ?? ({} as Task)), id, taskState: 'todo', deletedAt: null }) as Task,
      });
    };
    tasks.permanentDelete = (id) => {
      const path = `${taskPath(id)}/permanent`;
      return writeThrough<unknown>(() => t.permanentDelete(id), { method: 'DELETE', path, local: () => ({}) });
    };
    tasks.createReminder = (taskId, input) => {
      const path = `${taskPath(taskId)}/reminders`;
      const id = offlineId();
      return writeThrough(() => t.createReminder(taskId, input, { key: id }), {
        method: 'POST',
        path,
        body: input,
        localId: id,
        local: () => localReminder(taskId, input, id),
      });
    };
    tasks.deleteReminder = (taskId, reminderId) => {
      const path = `${taskPath(taskId)}/reminders/${pathSegment(reminderId)}`;
      return writeThrough<unknown>(() => t.deleteReminder(taskId, reminderId), { method: 'DELETE', path, local: () => ({ count: 1 }) });
    };
    tasks.list = (filters) => readThrough(() => t.list(filters), () => [...store().tasks]);
  }

  if (!installed.has(lists)) {
    installed.add(lists);
    lists.create = (input) => {
      const id = offlineId();
      return writeThrough(() => l.create(input, { key: id }), { method: 'POST', path: '/task-lists', body: input, localId: id, local: () => localList(input, id) });
    };
    lists.remove = (id) => {
      const path = listPath(id);
      return writeThrough<unknown>(() => l.remove(id), { method: 'DELETE', path, local: () => ({}) });
    };
    lists.list = () => readThrough(() => l.list(), () => [...store().lists]);
  }
}

// ---- other windows' changes ----

/**
 * Shows a change queued in any window the moment it is queued: new entries
 * (another window's arrive through the shared entry) are laid over this
 * window's tasks. Not for a note's window, whose store holds one task only.
 */
export function followQueue(): () => void {
  return useQueueStore.subscribe((state, prev) => {
    if (state.pendingOperations === prev.pendingOperations) return;
    const known = new Set(prev.pendingOperations.map((op) => op.id));
    const added = state.pendingOperations.filter((op) => !known.has(op.id));
    if (added.length === 0) return;
    const s = useTaskStore.getState();
    const laid = overlayPending({ tasks: s.tasks, lists: s.lists }, added);
    if (laid.tasks !== s.tasks || laid.lists !== s.lists) useTaskStore.setState({ tasks: laid.tasks, lists: laid.lists });
  });
}

// ---- local ids ----

const ID_FIELDS = ['listId', 'parentId', 'taskId'] as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The queue with every mention of a local id (path segment, listId, parentId, taskId) replaced by the service's id. */
export function rewriteLocalId(operations: PendingOperation[], localId: string, serviceId: string): PendingOperation[] {
  const from = pathSegment(localId);
  const to = pathSegment(serviceId);
  return operations.map((op) => {
    const segments = op.path.split('/');
    const path = segments.some((s) => s === from) ? segments.map((s) => (s === from ? to : s)).join('/') : op.path;
    let body = op.body;
    if (isRecord(body) && ID_FIELDS.some((k) => body && (body as Record<string, unknown>)[k] === localId)) {
      const copy: Record<string, unknown> = { ...body };
      for (const k of ID_FIELDS) if (copy[k] === localId) copy[k] = serviceId;
      body = copy;
    }
    return path === op.path && body === op.body ? op : { ...op, path, body };
  });
}

/** The service's record takes the place of the local one in the task store. */
function adoptServiceRecord(op: PendingOperation, localId: string, record: Record<string, unknown>): void {
  const serviceId = record.id as string;
  const s = useTaskStore.getState();
  // A reload may have brought the service's record already: it takes the local one's place.
  const swap = <T extends { id: string }>(items: T[]): T[] => {
    if (!items.some((x) => x.id === localId)) return items;
    return items.filter((x) => x.id !== serviceId).map((x) => (x.id === localId ? ({ ...x, ...record } as T) : x));
  };
  if (op.path === '/tasks') {
    useTaskStore.setState({
      tasks: swap(s.tasks).map((x) => (x.parentId === localId ? { ...x, parentId: serviceId } : x)),
      selectedTaskId: s.selectedTaskId === localId ? serviceId : s.selectedTaskId,
    });
  } else if (op.path === '/task-lists') {
    useTaskStore.setState({
      lists: swap(s.lists as (TaskList & { id: string })[]),
      tasks: s.tasks.map((x) => (x.listId === localId ? { ...x, listId: serviceId } : x)),
      currentListId: s.currentListId === localId ? serviceId : s.currentListId,
    });
  }
}

// ---- replay ----

export interface ReplayResult {
  success: number;
  failed: number;
  /** Why the pass stopped with entries left: the service could not be reached, or the session is over. */
  interrupted?: 'network' | 'session';
}

let running: Promise<ReplayResult> | null = null;

/** Replaces local records by the service's; a failure is logged and otherwise ignored. */
async function reloadTasks(): Promise<void> {
  try {
    await useTaskStore.getState().loadFromApi();
  } catch (failure) {
    console.error('[offlineQueue] loadFromApi refresh failed:', failure);
  }
}

/** Replays the queue in order; one pass at a time (a call during a pass shares it). */
export function processQueue(): Promise<ReplayResult> {
  if (running) return running;
  const pass = replayPass().finally(() => {
    running = null;
  });
  running = pass;
  return pass;
}

async function replayPass(): Promise<ReplayResult> {
  const queue = useQueueStore;
  // The changes are sent for the account that made them, with its tokens only.
  const account = queue.accountId();
  if (account === null) return { success: 0, failed: 0 };
  // Take up what other windows queued since this window last read the entry.
  queue.syncFromStorage();
  const snapshot = queue.getState().pendingOperations.map((op) => op.id);
  let success = 0;
  let failed = 0;
  let interrupted: ReplayResult['interrupted'];
  const givenUp: { op: PendingOperation; failure: unknown }[] = [];
  for (const id of snapshot) {
    // The entry as it is now: an earlier create may have rewritten it.
    if (queue.accountId() !== account) break;
    const op = queue.getState().pendingOperations.find((x) => x.id === id);
    if (!op || op.retryCount >= MAX_RETRIES) continue;
    let answer: unknown;
    try {
      // A create carries its local id as its key: one the service committed
      // before its answer was lost is answered again, not made twice. The
      // changes are sent only with the tokens of the account that made them.
      answer = await api.request(op.method, op.path, op.body, {
        asAccount: account,
        ...(op.localId ? { idempotencyKey: op.localId } : {}),
      });
    } catch (failure) {
      // The service cannot be reached, the session is over or another account
      // signed in: stop without holding it against the entry; the account's
      // next pass starts here again.
      if (isNetworkError(failure) || isSessionEnd(failure) || isAccountChanged(failure)) {
        interrupted = isSessionEnd(failure) ? 'session' : 'network';
        break;
      }
      queue.getState().incrementRetry(id, refusalText(failure));
      failed++;
      if (op.retryCount + 1 >= MAX_RETRIES) givenUp.push({ op, failure });
      continue;
    }
    queue.getState().removePendingOperation(id);
    success++;
    if (op.localId && isRecord(answer) && typeof answer.id === 'string' && answer.id !== op.localId) {
      const { localId } = op;
      const before = queue.getState().pendingOperations;
      const after = rewriteLocalId(before, localId, answer.id);
      if (after.some((x, i) => x !== before[i])) queue.getState().replacePendingOperations(after);
      adoptServiceRecord(op, localId, answer);
    }
  }
  if (givenUp.length > 0) reportGivenUp(givenUp);
  if (success > 0) await reloadTasks();
  return interrupted ? { success, failed, interrupted } : { success, failed };
}

const MAX_FAILURE_CHARS = 200;

/** The text a refusal is kept with: its message, shortened, or a plain default. */
export function refusalText(failure: unknown): string {
  const message = failure instanceof Error ? String(failure.message ?? '').trim() : '';
  if (!message) return '服务拒绝了请求';
  return message.length > MAX_FAILURE_CHARS ? `${message.slice(0, MAX_FAILURE_CHARS)}…` : message;
}

// The pending-changes bar shows them, with their refusal, from now on and
// after any reload; the person retries or drops them there.
function reportGivenUp(entries: { op: PendingOperation; failure: unknown }[]): void {
  for (const { op, failure } of entries) {
    console.error(`[offlineQueue] gave up on ${op.method} ${op.path}:`, failure);
  }
}

/** Sends the changes the queue gave up on once more, soon. */
export function retryGivenUp(): void {
  useQueueStore.getState().retryGivenUp();
  requestReplay(0);
}

/** Drops the changes the queue gave up on; the board shows the service's state again. */
export async function discardGivenUp(): Promise<void> {
  if (useQueueStore.getState().discardGivenUp().length > 0) await reloadTasks();
}

// ---- connectivity ----

function webViewOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

/** Records the web view's network state; back online, the replaying window replays soon. */
export function handleConnectivityChange(): void {
  const offline = webViewOffline();
  const wasOffline = useQueueStore.getState().isOffline;
  useQueueStore.getState().setOffline(offline);
  if (wasOffline && !offline) requestReplay(RECONNECT_DELAY_MS);
}

let watching = false;

/** Runs the watcher now and on every "online" and "offline" event of the window. */
export function installConnectivityWatcher(): void {
  if (watching || typeof window === 'undefined') return;
  watching = true;
  handleConnectivityChange();
  window.addEventListener('online', handleConnectivityChange);
  window.addEventListener('offline', handleConnectivityChange);
}

export interface ReplayOptions {
  intervalMs?: number;
  /** Whether a session is there to send with (a pass is skipped without one). */
  hasSession?: () => Promise<boolean>;
}

/**
 * Makes this window the one that replays (only the main window calls it):
 * a pass now, soon after the network returns or another window queues a
 * change, and every 30 s while entries wait. Returns the stop function.
 */
export function startQueueReplay(options: ReplayOptions = {}): () => void {
  const intervalMs = options.intervalMs ?? REPLAY_INTERVAL_MS;
  const hasSession = options.hasSession ?? (async () => (await api.getAccessToken()) !== null);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  // A pass cut short by a lost connection is tried again soon, then less often.
  let backoffMs = RECONNECT_DELAY_MS;

  const run = async () => {
    if (stopped || webViewOffline()) return;
    if (sendableOperations(useQueueStore.getState().pendingOperations).length === 0) return;
    if (!(await hasSession())) return;
    try {
      const result = await processQueue();
      if (result.interrupted === 'network') {
        schedule(backoffMs);
        backoffMs = Math.min(backoffMs * 2, intervalMs);
      } else {
        backoffMs = RECONNECT_DELAY_MS;
      }
    } catch (failure) {
      console.error('[desktopStore] processQueue failed:', failure);
    }
  };

  const schedule = (delayMs: number) => {
    if (stopped) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void run();
    }, delayMs);
  };

  replayer = { schedule };
  const interval = setInterval(() => void run(), intervalMs);
  // Entries another window queued arrive through the shared entry.
  const unsubscribe = useQueueStore.subscribe((state, prev) => {
    if (state.pendingOperations === prev.pendingOperations) return;
    const known = new Set(prev.pendingOperations.map((op) => op.id));
    if (state.pendingOperations.some((op) => !known.has(op.id))) schedule(RECONNECT_DELAY_MS);
  });
  void run();

  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    clearInterval(interval);
    unsubscribe();
    if (replayer?.schedule === schedule) replayer = null;
  };
}
