import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { HashRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTH_STORE_KEY, useAuthStore } from '../foundation/auth/authStore';
import { taskApi } from '../tasks/api/taskApi';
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
/** The editor's form as a person sees it, or null while it is held unseen. */
const shownForm = () => {
  const form = screen.queryByTestId('task-modal');
  return form && form.getAttribute('aria-hidden') !== 'true' ? form : null;
};
const titleShown = () => (shownForm()?.querySelector('[data-testid=task-title-input]') as HTMLInputElement | null)?.value ?? null;
/** What the form shows: its texts, its fields' values, the choices pressed and the focused field. */
const seen = (form: HTMLElement) => ({
  text: form.textContent,
  values: [...form.querySelectorAll('input, select, textarea')].map((e) => ((e as HTMLInputElement).type === 'checkbox' ? (e as HTMLInputElement).checked : (e as HTMLInputElement).value)),
  pressed: [...form.querySelectorAll('[aria-pressed=true]')].map((e) => e.textContent),
  focused: document.activeElement?.getAttribute('aria-label'),
  ready: form.dataset.ready,
});
const mocked = (key: keyof typeof taskApi) => taskApi[key] as unknown as ReturnType<typeof vi.fn>;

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
    expect(titleShown()).toBeNull();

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

  it('waits with its form drawn unseen, reaching nothing and marking nothing, and fills that same form when handed its task', async () => {
    const frames = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
    await frames(); // what earlier tests asked for
    performance.clearMarks();
    await prepared();
    const drawn = seen(screen.getByTestId('task-modal'));
    await frames();
    const held = screen.getByTestId('task-modal');
    // Filled once and emptied again meanwhile, unseen: as it was drawn.
    expect(seen(held)).toEqual(drawn);
    expect(held.getAttribute('aria-hidden')).toBe('true');
    expect(held.style.opacity).toBe('0');
    const input = screen.getByTestId('task-title-input');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(Object.values(taskApi).filter((m) => (m as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([]);
    expect(window.electronAPI?.closeTaskModalWindow).not.toHaveBeenCalled();
    expect(performance.getEntriesByType('mark').map((m) => m.name)).toEqual([]);

    expect(window.__quilletTakeEditor?.('#/task-modal?mode=edit&taskId=t%201')).toBe(true);
    expect(screen.getByTestId('task-modal')).toBe(held);
    expect(screen.getByTestId('task-title-input')).toBe(input);
    expect(titleShown()).toBe('A 的任务');
    expect(document.activeElement).toBe(input);
    // Its requests wait for the form to be on screen.
    expect(mocked('getReminders')).not.toHaveBeenCalled();
    expect(mocked('getDependencies')).not.toHaveBeenCalled();
    await frames();
    await vi.waitFor(() => expect(mocked('getDependencies').mock.calls).toEqual([['t 1']]));
    expect(mocked('getReminders').mock.calls).toEqual([['t 1']]);
  });

  it.each([
    ['an edit address', '#/task-modal?mode=edit&taskId=t%201'],
    ['an edit address of a subtask with reminders', '#/task-modal?mode=edit&taskId=sub'],
    ['a create address with its defaults', '#/task-modal?mode=create&defaultDue=2026-12-20T01%3A30%3A00.000Z&defaultListId=L2'],
    ['a create address', '#/task-modal?mode=create'],
  ])('%s shows, when handed, exactly what an editor opened on it shows', async (_case, address) => {
    const tasks = [
      makeTask({ id: 't 1', title: 'A 的任务' }),
      makeTask({ id: 'sub', title: '子任务', parentId: 't 1', importance: 'high', tags: ['工作'], dueDate: '2026-12-21T09:00:00.000Z', description: '说明' }),
    ];
    const lists = [
      { id: 'L1', name: '工作', color: '#3B82F6', order: 0 },
      { id: 'L2', name: '生活', color: '#22C55E', order: 1 },
    ];
    const save = () => localStorage.setItem(taskStoreKey('A'), JSON.stringify({ state: { tasks, lists, trashedTasks: [] }, version: 0 }));
    mocked('getReminders').mockImplementation(async (id: string) => (id === 'sub' ? [{ id: 'r1', taskId: 'sub', type: 'before_due', offsetMinutes: 30 }] : []));
    const fresh = async () => {
      saveUser('A');
      save();
      await useAuthStore.persist.rehydrate();
      bindAccountStores('A');
      window.history.replaceState(null, '', address);
      render(
        createElement(
          HashRouter,
          { future: { v7_startTransition: true, v7_relativeSplatPath: true } },
          createElement(Routes, null, createElement(Route, { path: '/task-modal', element: createElement(TaskModalPage) })),
        ),
      );
      const first = seen(screen.getByTestId('task-modal'));
      await complete();
      return [first, seen(screen.getByTestId('task-modal'))];
    };
    /** Then the subtask's path leads to its parent, in the same window. */
    const toParent = async () => {
      fireEvent.click(screen.getByTitle('点击查看父任务'));
      await act(async () => undefined);
      return seen(shownForm()!);
    };
    /** After the first frame, with the requests it then made answered. */
    const complete = async () => {
      await act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));
      await act(async () => undefined);
    };
    const opened = await fresh();
    const parentOpened = address.endsWith('sub') ? await toParent() : null;
    cleanup();

    await prepared();
    save(); // in another window, while it waits
    expect(window.__quilletTakeEditor?.(address)).toBe(true);
    // As first shown (its requests not answered yet), then complete.
    const first = seen(shownForm()!);
    await complete();
    expect([first, seen(shownForm()!)]).toEqual(opened);
    if (parentOpened) expect(await toParent()).toEqual(parentOpened);
  });

  it.each([[''], [42], [null], ['#/sticky?taskId=t1'], ['#/task-modal?prepared=1'], ['#/'], ['https://x.test/#/task-modal?mode=create']])(
    'refuses %j and keeps waiting',
    async (address) => {
      await prepared();
      expect(window.__quilletTakeEditor?.(address)).toBe(false);
      expect(titleShown()).toBeNull();
      expect(window.location.hash).toBe('#/task-modal?prepared=1');
      expect(window.__quilletTakeEditor).toBeDefined();
    },
  );
});
