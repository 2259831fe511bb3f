import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../foundation/auth/authStore';
import { useTaskStore } from '../tasks/store/taskStore';
import { installNoteTaking, isPreparedNote } from './preparedNote';

describe('a prepared note window', () => {
  afterEach(() => {
    delete window.__quilletTakeNote;
    vi.restoreAllMocks();
    window.history.replaceState(null, '', '#/');
  });

  it.each([
    ['#/sticky?prepared=1', true],
    ['#/sticky?prepared=1&taskId=t1', false],
    ['#/sticky?taskId=t1', false],
    ['#/sticky', false],
    ['#/?prepared=1', false],
  ])('%s is prepared: %s', (hash, prepared) => {
    expect(isPreparedNote(hash)).toBe(prepared);
  });

  it('is given its task once: the store takes the scope, the address names the task, the router hears it', () => {
    window.history.replaceState(null, '', '#/sticky?prepared=1');
    const take = vi.spyOn(useTaskStore, 'takeScope').mockReturnValue(true);
    const signIn = vi.spyOn(useAuthStore.persist, 'rehydrate');
    const popped = vi.fn();
    window.addEventListener('popstate', popped);
    installNoteTaking();

    expect(window.__quilletTakeNote?.('a b')).toBe(true);
    expect(take).toHaveBeenCalledWith('a b');
    expect(signIn).toHaveBeenCalledTimes(1); // the session as it is now
    expect(window.location.hash).toBe('#/sticky?taskId=a%20b');
    expect(popped).toHaveBeenCalledTimes(1);
    expect(window.__quilletTakeNote).toBeUndefined();
    window.removeEventListener('popstate', popped);
  });

  it.each([[''], [42], [null], [{ id: 't1' }]])('refuses the task %j and keeps waiting', (taskId) => {
    window.history.replaceState(null, '', '#/sticky?prepared=1');
    const take = vi.spyOn(useTaskStore, 'takeScope');
    installNoteTaking();
    expect(window.__quilletTakeNote?.(taskId)).toBe(false);
    expect(take).not.toHaveBeenCalled();
    expect(window.location.hash).toBe('#/sticky?prepared=1');
    expect(window.__quilletTakeNote).toBeDefined();
  });

  it('refuses when the store already has a task', () => {
    window.history.replaceState(null, '', '#/sticky?prepared=1');
    vi.spyOn(useTaskStore, 'takeScope').mockReturnValue(false);
    installNoteTaking();
    expect(window.__quilletTakeNote?.('t1')).toBe(false);
    expect(window.location.hash).toBe('#/sticky?prepared=1');
  });
});
