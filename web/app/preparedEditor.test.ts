import { cleanup, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { HashRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTH_STORE_KEY, useAuthStore } from '../foundation/auth/authStore';
import { TaskModalPage } from '../tasks/editor/TaskModalPage';
import { resetTakenEditor } from '../tasks/editor/takenAddress';
import { taskStoreKey, useTaskStore } from '../tasks/store/taskStore';
import { installFakeBridge, removeFakeBridge } from '../tasks/testing/fakeBridge';
import { makeTask } from '../tasks/testing/makeTask';
import { restoreEndpoints, stubEndpoints } from '../tasks/testing/stubApi';
import { accountReleased, resetAccountRelease, setAccountDataDropper } from './accountRelease';
import { bindAccountStores } from './accountStores';
import { installEditorTaking } from './preparedEditor';
import { isPreparedEditor, resetWindowStart, whenWindowStarts, windowStarted } from './preparedEditorStart';
import { THEME_KEY, useThemeStore } from '../windows/theme/themeStore';

const saveUser = (id: string | null) =>
  localStorage.setItem(
    AUTH_STORE_KEY,
    JSON.stringify({ state: { user: id === null ? null : { id, role: 'USER', nickname: id, avatar: null } }, version: 0 }),
  );
const saveTitle = (account: string, title: string) =>
  localStorage.setItem(
    taskStoreKey(account),
    JSON.stringify({ state: { tasks: [makeTask({ id: 't 1', title })], lists: [], trashedTasks: [] }, version: 0 }),
  );
const titleShown = () => (screen.queryByTestId('task-title-input') as HTMLInputElement | null)?.value ?? null;

/** An editor prepared as account A: started, its stores bound, the editor's route drawn and waiting. */
async function prepared() {
  saveUser('A');
  saveTitle('A', 'A 的任务');
  saveTitle('B', 'B 的任务');
  await useAuthStore.persist.rehydrate();
  bindAccountStores('A');
  setAccountDataDropper(() => bindAccountStores(null)); // as at start-up
  window.history.replaceState(null, '', '#/task-modal?prepared=1');
  render(
    createElement(
      HashRouter,
      { future: { v7_startTransition: true, v7_relativeSplatPath: true } },
      createElement(Routes, null, createElement(Route, { path: '/task-modal', element: createElement(TaskModalPage) })),
    ),
  );
  installEditorTaking();
}

describe('a prepared editor window', () => {
  beforeEach(() => {
    localStorage.clear();
    stubEndpoints();
    installFakeBridge();
    window.__QUILLET_IPC__ = { label: 'task-modal', invoke: vi.fn(async () => 1), subscribe: () => () => undefined };
  });

  afterEach(() => {
    cleanup();
    restoreEndpoints();
    removeFakeBridge();
    delete window.__QUILLET_IPC__;
    delete window.__quilletTakeEditor;
    resetTakenEditor();
    resetWindowStart();
    resetAccountRelease();
    bindAccountStores(null);
    useAuthStore.setState({ user: null });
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
  ])('%s is prepared: %s', (hash, isPrepared) => {
    expect(isPreparedEditor(hash)).toBe(isPrepared);
  });

  it('any other window is given no address, and starts at once', () => {
    window.history.replaceState(null, '', '#/task-modal?mode=create');
    installEditorTaking();
    expect(window.__quilletTakeEditor).toBeUndefined();
    const work = vi.fn();
    whenWindowStarts(work);
    expect(work).toHaveBeenCalledTimes(1);
    expect(windowStarted()).toBe(true);
  });

  it('starts nothing of its window until handed its task, then starts it after the form, in the theme saved now', async () => {
    await prepared();
    const work = vi.fn();
    whenWindowStarts(work);
    expect(windowStarted()).toBe(false);
    useThemeStore.getState().init();
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    localStorage.setItem(THEME_KEY, 'dark'); // switched in another window

    expect(window.__quilletTakeEditor?.('#/task-modal?mode=create')).toBe(true);
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(work).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(work).toHaveBeenCalledTimes(1));
    expect(windowStarted()).toBe(true);
    document.documentElement.classList.remove('dark');
  });

  it.each([
    ['as it was prepared', () => undefined, 'A 的任务', 'A'],
    ['after the task changed in another window', () => saveTitle('A', 'A 改过的任务'), 'A 改过的任务', 'A'],
    ['after another account signed in', () => saveUser('B'), 'B 的任务', 'B'],
    [
      'after another account signed in and its stores followed, then its task came',
      () => (saveUser('B'), useAuthStore.setState({ user: { id: 'B', role: 'USER', nickname: 'B', avatar: null } as never }), bindAccountStores('B'), saveTitle('B', 'B 后来的任务')),
      'B 后来的任务',
      'B',
    ],
  ])('waits drawn, then shows the task it is handed before the call returns: %s', async (_case, meanwhile, title, account) => {
    await prepared();
    expect(screen.queryByTestId('task-title-input')).toBeNull();

    meanwhile();
    const popped = vi.fn();
    window.addEventListener('popstate', popped);
    expect(window.__quilletTakeEditor?.('#/task-modal?mode=edit&taskId=t%201')).toBe(true);

    expect(titleShown()).toBe(title);
    expect(useTaskStore.getState().selectedTaskId).toBe('t 1');
    expect(useTaskStore.storageKey()).toBe(taskStoreKey(account));
    expect(useAuthStore.getState().user?.id).toBe(account);
    expect(accountReleased()).toBe(false);
    expect(window.location.hash).toBe('#/task-modal?mode=edit&taskId=t%201');
    expect(window.__quilletTakeEditor).toBeUndefined(); // given one task only
    // The router follows after the form, once.
    expect(popped).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(popped).toHaveBeenCalledTimes(1));
    window.removeEventListener('popstate', popped);
    expect(titleShown()).toBe(title);
  });

  it('a create address shows the empty form with its defaults', async () => {
    await prepared();
    expect(window.__quilletTakeEditor?.('#/task-modal?mode=create&defaultDue=2026-12-20')).toBe(true);
    expect(titleShown()).toBe('');
    expect(useTaskStore.getState().selectedTaskId).toBeNull();
  });

  it.each([[''], [42], [null], ['#/sticky?taskId=t1'], ['#/task-modal?prepared=1'], ['#/'], ['https://x.test/#/task-modal?mode=create']])(
    'refuses %j and keeps waiting',
    async (address) => {
      await prepared();
      expect(window.__quilletTakeEditor?.(address)).toBe(false);
      expect(screen.queryByTestId('task-title-input')).toBeNull();
      expect(window.location.hash).toBe('#/task-modal?prepared=1');
      expect(window.__quilletTakeEditor).toBeDefined();
    },
  );
});
