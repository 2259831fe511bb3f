import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeIpc, type FakeIpc } from '../foundation/testing/fakeIpc';
import { createElectronAPI, setStickyRecords } from '../foundation/bridge';
import { ACCOUNT_RELEASED_EVENT } from '../foundation/auth/signOut';
import { useDesktopStore, DEFAULT_STICKY_NOTE, stickyRecordsOf } from '../windows/desktop/desktopStore';
import { installAccountRelease, resetAccountRelease, setAccountDataDropper, signOutEverywhere, windowKindOf } from './accountRelease';
import { setupStickyListeners } from './stickyListeners';

setStickyRecords(stickyRecordsOf());

let ipc: FakeIpc;
let reload: ReturnType<typeof vi.fn>;
const notes = { n1: { ...DEFAULT_STICKY_NOTE, position: { x: 10, y: 20 } }, n2: { ...DEFAULT_STICKY_NOTE } };

beforeEach(() => {
  localStorage.clear();
  resetAccountRelease();
  useDesktopStore.setState({ stickyNotes: notes });
  ipc = installFakeIpc('main');
  Object.defineProperty(window, 'electronAPI', { value: createElectronAPI(), configurable: true, writable: true });
  reload = vi.fn();
  vi.stubGlobal('location', { ...window.location, hash: '#/', reload });
});
afterEach(() => {
  ipc.uninstall();
  vi.unstubAllGlobals();
});

const commands = () => ipc.calls.filter((c) => !c.cmd.startsWith('plugin:event|listen')).map((c) => [c.cmd, c.args.event ?? c.args.taskId ?? null]);

describe('the window that signs out', () => {
  it('tells every window first, then closes the account\'s notes and the editor, keeping the notes\' records', async () => {
    const drop = vi.fn();
    setAccountDataDropper(drop);
    await setupStickyListeners();
    await signOutEverywhere('acct-a');
    expect(commands()).toEqual([
      ['plugin:event|emit', ACCOUNT_RELEASED_EVENT],
      ['close_sticky_window', 'n1'],
      ['close_sticky_window', 'n2'],
      ['close_task_modal_window', null],
    ]);
    expect(drop).toHaveBeenCalledOnce();
    // The closes come back as events: they are not notes torn off.
    ipc.deliver('sticky:closed', 'n1');
    ipc.deliver('sticky:moved', { taskId: 'n2', x: 1, y: 1 });
    expect(useDesktopStore.getState().stickyNotes).toEqual(notes);
    expect(reload).not.toHaveBeenCalled();
  });
});

describe('the other windows', () => {
  it.each([
    ['a note', '#/sticky?taskId=n2', [['close_sticky_window', 'n2']], false, true],
    ['the editor', '#/task-modal?mode=edit&taskId=n1', [['close_task_modal_window', null]], false, true],
    ['another main window', '#/settings', [], true, true],
    ['a note prepared ahead without a task', '#/sticky?prepared=1', [], false, true],
  ])('%s lets go of the account when told', async (_case, hash, closes, reloads, drops) => {
    vi.stubGlobal('location', { ...window.location, hash, reload });
    const drop = vi.fn();
    setAccountDataDropper(drop);
    await installAccountRelease();
    ipc.deliver(ACCOUNT_RELEASED_EVENT, { accountId: 'acct-a' });
    await Promise.resolve();
    expect(commands()).toEqual(closes);
    expect(reload).toHaveBeenCalledTimes(reloads ? 1 : 0);
    expect(drop).toHaveBeenCalledTimes(drops ? 1 : 0);
  });

  it.each([
    ['#/', 'main'],
    ['#/calendar', 'main'],
    ['#/sticky?taskId=t', 'note'],
    ['#/sticky?prepared=1', 'prepared-note'],
    ['#/task-modal', 'editor'],
    ['#/task-modal?mode=create', 'editor'],
  ])('%s is the window of a %s', (hash, kind) => {
    expect(windowKindOf(hash)).toBe(kind);
  });
});
