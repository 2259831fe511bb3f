import { afterEach, describe, expect, it, vi } from 'vitest';
import { AUTH_STORE_KEY, useAuthStore } from '../foundation/auth/authStore';
import { editorTaken, isPreparedEditor } from './preparedEditor';
import * as pages from './pages';

const savedUser = (id: string) =>
  JSON.stringify({ state: { user: { id, role: 'USER', nickname: id, avatar: null } }, version: 0 });

/** Starts a prepared editor's wait; answers its promise once the taking function is in place. */
async function waiting(): Promise<{ taken: Promise<void>; done: () => boolean }> {
  window.history.replaceState(null, '', '#/task-modal?prepared=1');
  let settled = false;
  const taken = editorTaken().then(() => {
    settled = true;
  });
  await vi.waitFor(() => expect(window.__quilletTakeEditor).toBeDefined());
  return { taken, done: () => settled };
}

describe('a prepared editor window', () => {
  afterEach(() => {
    delete window.__quilletTakeEditor;
    vi.restoreAllMocks();
    localStorage.clear();
    window.history.replaceState(null, '', '#/');
  });

  it.each([
    ['#/task-modal?prepared=1', true],
    ['#/task-modal?mode=edit&taskId=t1', false],
    ['#/task-modal', false],
    ['#/sticky?prepared=1', false],
    ['#/?prepared=1', false],
  ])('%s is prepared: %s', (hash, prepared) => {
    expect(isPreparedEditor(hash)).toBe(prepared);
  });

  it('any other window starts at once, and no editor code is loaded ahead', async () => {
    const preload = vi.spyOn(pages, 'preloadRoute');
    window.history.replaceState(null, '', '#/task-modal?mode=create');
    await editorTaken();
    expect(window.__quilletTakeEditor).toBeUndefined();
    expect(preload).not.toHaveBeenCalled();
  });

  it('loads the editor code, then starts once given its address, as whoever is signed in by then', async () => {
    const preload = vi.spyOn(pages, 'preloadRoute').mockResolvedValue(undefined);
    localStorage.setItem(AUTH_STORE_KEY, savedUser('a'));
    await useAuthStore.persist.rehydrate();
    const { taken, done } = await waiting();
    expect(preload).toHaveBeenCalledWith('#/task-modal?prepared=1');

    // Another account signed in while it waited.
    localStorage.setItem(AUTH_STORE_KEY, savedUser('b'));
    expect(window.__quilletTakeEditor?.('#/task-modal?mode=edit&taskId=t%201')).toBe(true);
    await taken;
    expect(done()).toBe(true);
    expect(window.location.hash).toBe('#/task-modal?mode=edit&taskId=t%201');
    expect(useAuthStore.getState().user?.id).toBe('b');
    expect(window.__quilletTakeEditor).toBeUndefined(); // given one task only
  });

  it.each([[''], [42], [null], ['#/sticky?taskId=t1'], ['#/task-modal?prepared=1'], ['#/'], ['https://x.test/#/task-modal?mode=create']])(
    'refuses %j and keeps waiting',
    async (address) => {
      vi.spyOn(pages, 'preloadRoute').mockResolvedValue(undefined);
      const { done } = await waiting();
      expect(window.__quilletTakeEditor?.(address)).toBe(false);
      await Promise.resolve();
      expect(done()).toBe(false);
      expect(window.location.hash).toBe('#/task-modal?prepared=1');
      expect(window.__quilletTakeEditor).toBeDefined();
    },
  );
});
