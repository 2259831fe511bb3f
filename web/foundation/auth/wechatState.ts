// WeChat sign-in attempts started by this program. The result comes back by a
// deep link in a new process, so the pending states live in local storage; a
// link is accepted only with the state of an unused, recent attempt.

export const WECHAT_STATE_KEY = 'quillet_wechat_pending_states';
const MAX_AGE_MS = 10 * 60 * 1000;
const MAX_PENDING = 5;

interface PendingState {
  state: string;
  createdAt: number;
}

function readPending(now: number): PendingState[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(WECHAT_STATE_KEY) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (p): p is PendingState =>
        typeof p === 'object' && p !== null && typeof p.state === 'string' && typeof p.createdAt === 'number' &&
        now - p.createdAt >= 0 && now - p.createdAt < MAX_AGE_MS,
    );
  } catch {
    return [];
  }
}

function writePending(list: PendingState[]): void {
  try {
    if (list.length === 0) localStorage.removeItem(WECHAT_STATE_KEY);
    else localStorage.setItem(WECHAT_STATE_KEY, JSON.stringify(list));
  } catch (error) {
    console.error('[auth] Failed to save the WeChat sign-in state:', error);
  }
}

function randomState(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Starts an attempt: returns the state to send along to WeChat. */
export function beginWechatAttempt(now = Date.now()): string {
  const state = randomState();
  writePending([...readPending(now), { state, createdAt: now }].slice(-MAX_PENDING));
  return state;
}

/** True once for a state this program issued and has not used yet. */
export function consumeWechatState(state: string | null | undefined, now = Date.now()): boolean {
  if (!state) return false;
  const pending = readPending(now);
  const match = pending.some((p) => p.state === state);
  if (match) writePending(pending.filter((p) => p.state !== state));
  return match;
}

/** Puts the attempt's state into the authorisation address. */
export function withWechatState(url: string, state: string): string {
  const parsed = new URL(url);
  parsed.searchParams.set('state', state);
  return parsed.toString();
}
