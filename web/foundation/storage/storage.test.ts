import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { Storage, createStorage, getDeviceId, persistedOptions, DEVICE_ID_KEY } from '.';

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('Storage wrapper', () => {
  it('stores JSON under the prefix and reads it back', async () => {
    const web = createStorage('web');
    await web.setItem('k', 'abc');
    expect(localStorage.getItem('web:k')).toBe('"abc"');
    expect(await web.getItem('k')).toBe('abc');
    expect(new Storage().prefix).toBe('quillet:');
  });

  it.each([
    ['missing entry', null],
    ['text that is not JSON', 'not json{'],
  ])('reads %s as null', (_case, raw) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    if (raw !== null) localStorage.setItem('web:k', raw);
    expect(new Storage('web:').getItem('k')).toBeNull();
    expect(errors).toHaveBeenCalledTimes(raw === null ? 0 : 1);
    if (raw !== null) expect(String(errors.mock.calls[0][0])).toBe('[Storage] Failed to get item "k":');
  });

  it('clear on "web:" removes only its own entries', async () => {
    localStorage.setItem('web:quillet_access_token', '"a"');
    localStorage.setItem('web:quillet_refresh_token', '"r"');
    localStorage.setItem(DEVICE_ID_KEY, 'dev');
    localStorage.setItem('quillet-task-store', '{"state":{},"version":0}');
    localStorage.setItem('quillet:tasks', '[]');
    await createStorage('web').clear();
    expect(Object.keys(localStorage).sort()).toEqual(['quillet-task-store', 'quillet:tasks', DEVICE_ID_KEY].sort());
  });

  it('on a full storage logs, drops prefix+"tasks" and does not throw', () => {
    const s = new Storage('web:');
    localStorage.setItem('web:tasks', '[1]');
    const quota = Object.assign(new Error('full'), { name: 'QuotaExceededError' });
    const setItem = vi.spyOn(window.localStorage.__proto__, 'setItem').mockImplementation(() => {
      throw quota;
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => s.setItem('x', 1)).not.toThrow();
    setItem.mockRestore();
    expect(warn).toHaveBeenCalledWith('[Storage] LocalStorage quota exceeded, cleaning old data...');
    expect(localStorage.getItem('web:tasks')).toBeNull();
  });
});

describe('getDeviceId', () => {
  it('is stable, stored as plain text, and renewed after removal', () => {
    const first = getDeviceId();
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(getDeviceId()).toBe(first);
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe(first);
    localStorage.removeItem(DEVICE_ID_KEY);
    const second = getDeviceId();
    expect(second).not.toBe(first);
    expect(getDeviceId()).toBe(second);
  });

  it('falls back to a time-based id without randomUUID', () => {
    vi.stubGlobal('crypto', { getRandomValues: crypto.getRandomValues.bind(crypto) });
    expect(getDeviceId()).toMatch(/^[0-9a-z]+-[0-9a-z]{1,7}$/);
  });

  it('stays the same for the page when it cannot be stored', () => {
    vi.spyOn(globalThis.Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const first = getDeviceId();
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBeNull();
    expect([getDeviceId(), getDeviceId()]).toEqual([first, first]);
  });
});

describe('persisted store layout', () => {
  interface S {
    user: string | null;
    count: number;
    loading: boolean;
    bump(): void;
  }
  const makeStore = () =>
    create<S>()(
      persist(
        (set, get) => ({ user: null, count: 0, loading: false, bump: () => set({ count: get().count + 1 }) }),
        persistedOptions<S, 'user' | 'count'>('test-store', ['user', 'count']),
      ),
    );

  it('writes exactly {state: saved subset, version: 0} on every change', () => {
    const store = makeStore();
    store.getState().bump();
    expect(JSON.parse(localStorage.getItem('test-store')!)).toEqual({ state: { user: null, count: 1 }, version: 0 });
  });

  it('an unchanged saved subset does not overwrite what another window saved since', () => {
    localStorage.setItem('test-store', '{"state":{"user":"guest","count":0},"version":0}');
    const store = makeStore();
    const other = '{"state":{"user":"account","count":0},"version":0}';
    localStorage.setItem('test-store', other);
    store.setState({ loading: true });
    expect(localStorage.getItem('test-store')).toBe(other);
    store.getState().bump();
    expect(JSON.parse(localStorage.getItem('test-store')!)).toEqual({ state: { user: 'guest', count: 1 }, version: 0 });
  });

  it.each([
    ['a version-0 entry', '{"state":{"user":"u","count":3},"version":0}', { user: 'u', count: 3 }],
    ['version 1', '{"state":{"user":"u","count":3},"version":1}', { user: null, count: 0 }],
    ['no version', '{"state":{"user":"u","count":3}}', { user: null, count: 0 }],
    ['unparseable text', '{"state":', { user: null, count: 0 }],
    ['a missing saved field', '{"state":{"user":"u"},"version":0}', { user: 'u', count: 0 }],
    ['unsaved and foreign members', '{"state":{"loading":true,"bump":5,"count":2},"version":0}', { user: null, count: 2 }],
  ])('reads %s', (_case, raw, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    localStorage.setItem('test-store', raw);
    const state = makeStore().getState();
    expect({ user: state.user, count: state.count }).toEqual(expected);
    expect(state.loading).toBe(false);
    expect(typeof state.bump).toBe('function');
  });
});
