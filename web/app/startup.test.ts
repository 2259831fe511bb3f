import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeIpc, type FakeIpc } from '../foundation/testing/fakeIpc';
import { createRoutedFetch } from '../foundation/routedFetch';
import { setupStickyListeners } from './stickyListeners';
import { installBridge, setStickyRecords, STICKY_NOTES_CHANGED } from '../foundation/bridge';
import { useDesktopStore, DEFAULT_STICKY_NOTE, stickyRecordsOf } from '../windows/desktop/desktopStore';
import { useQueueStore } from '../tasks/offline/queueStore';

setStickyRecords(stickyRecordsOf());

let ipc: FakeIpc;
beforeEach(() => {
  localStorage.clear();
  useDesktopStore.setState({ stickyNotes: {} });
  useQueueStore.setState({ pendingOperations: [] });
  ipc = installFakeIpc('main');
});
afterEach(() => ipc.uninstall());

describe('routedFetch', () => {
  const setup = () => {
    const nativeFetch = vi.fn(async () => new Response('web view'));
    const httpClient = vi.fn(async () => new Response('native'));
    return { nativeFetch, httpClient, routed: createRoutedFetch(nativeFetch, httpClient) };
  };

  it.each([
    ['an https service address', 'https://api.quillet.test/api/v1/tasks', 'native'],
    ['an http address', 'http://127.0.0.1:8787/api/v1/tasks', 'native'],
    ['a relative path', '/quillet_logo_m.png', 'webview'],
    ['a data: URL', 'data:text/plain,hi', 'webview'],
    ['a blob: URL', 'blob:http://localhost/1234', 'webview'],
    ['an upper-case scheme', 'HTTPS://api.quillet.test/x', 'webview'],
    ['the IPC host', 'http://ipc.localhost/plugin%3Ahttp%7Cfetch', 'webview'],
    ['"ipc.localhost" only in the query', 'https://api.quillet.test/x?next=ipc.localhost', 'webview'],
  ])('%s goes to the %s', async (_case, url, where) => {
    const { nativeFetch, httpClient, routed } = setup();
    const init = { method: 'POST', body: '{}' };
    await routed(url, init);
    const chosen = where === 'native' ? httpClient : nativeFetch;
    const other = where === 'native' ? nativeFetch : httpClient;
    expect(chosen).toHaveBeenCalledWith(url, init);
    expect(other).not.toHaveBeenCalled();
  });

  it('routes a request object by its URL and hands it over unchanged', async () => {
    const { nativeFetch, httpClient, routed } = setup();
    const request = new Request('https://api.quillet.test/api/v1/tasks', {
      method: 'PATCH',
      headers: { 'X-Test': '1' },
      body: '{"a":1}',
    });
    await routed(request);
    expect(httpClient).toHaveBeenCalledWith(request, undefined);
    expect(nativeFetch).not.toHaveBeenCalled();
    await routed(new URL('https://api.quillet.test/u'));
    expect(httpClient).toHaveBeenCalledTimes(2);
  });

  it('a refusal of the native client rejects and is not retried by the web view', async () => {
    const nativeFetch = vi.fn();
    const routed = createRoutedFetch(nativeFetch, () => Promise.reject(new Error('url not allowed on the configured scope')));
    await expect(routed('https://elsewhere.test/')).rejects.toThrow('url not allowed');
    expect(nativeFetch).not.toHaveBeenCalled();
  });
});

describe('sticky listeners', () => {
  it('keep the geometry the notes report and unpin closed notes', async () => {
    await setupStickyListeners();
    expect(ipc.callsOf('plugin:event|listen').map((a) => a.event)).toEqual(['sticky:closed', 'sticky:moved', 'sticky:resized']);
    ipc.deliver('sticky:moved', { taskId: 'new', x: -120.5, y: 40 });
    expect(useDesktopStore.getState().stickyNotes.new).toEqual({ ...DEFAULT_STICKY_NOTE, position: { x: -120.5, y: 40 } });
    ipc.deliver('sticky:resized', { height: 210, taskId: 'new', width: 300 });
    expect(useDesktopStore.getState().stickyNotes.new.size).toEqual({ width: 300, height: 210 });
    ipc.deliver('sticky:closed', 'new');
    expect(useDesktopStore.getState().isStuck('new')).toBe(false);
  });

  it('stop at the first failed registration', async () => {
    ipc.handlers['plugin:event|listen'] = (args) => {
      if (args.event === 'sticky:moved') throw 'not allowed';
      return 1;
    };
    await expect(setupStickyListeners()).rejects.toThrow('not allowed');
    expect(ipc.callsOf('plugin:event|listen').map((a) => a.event)).toEqual(['sticky:closed', 'sticky:moved']);
  });
});

describe('bridge', () => {
  const bridge = installBridge();
  const changes: unknown[] = [];
  window.addEventListener(STICKY_NOTES_CHANGED, (e) => changes.push((e as CustomEvent).detail));
  beforeEach(() => {
    changes.length = 0;
  });

  it('has the sixteen methods', () => {
    expect(Object.keys(bridge)).toEqual([
      'minimizeWindow',
      'maximizeWindow',
      'closeWindow',
      'hideWindow',
      'createStickyWindow',
      'closeStickyWindow',
      'toggleStickyWindow',
      'setStickyAlwaysOnTop',
      'focusMainWindow',
      'isStuck',
      'createTaskModalWindow',
      'closeTaskModalWindow',
      'focusTaskModalWindow',
      'checkTaskModalExists',
      'sendNativeNotification',
      'openExternalUrl',
    ]);
    expect(window.electronAPI).toBe(bridge);
  });

  it('createStickyWindow sends only the saved geometry, after recording and announcing the pin', async () => {
    await bridge.createStickyWindow('a');
    expect(ipc.callsOf('create_sticky_window')).toEqual([{ taskId: 'a' }]);
    useDesktopStore.getState().setStickyColor('b', '#DCFCE7');
    useDesktopStore.getState().setStickyPosition('b', { x: 10, y: 20 });
    useDesktopStore.getState().setStickySize('b', { width: 300, height: 250 });
    await bridge.createStickyWindow('b');
    expect(ipc.callsOf('create_sticky_window')[1]).toEqual({ taskId: 'b', x: 10, y: 20, width: 300, height: 250 });
    expect(useDesktopStore.getState().stickyNotes.b.color).toBe('#DCFCE7');
    expect(changes).toEqual([
      { taskId: 'a', isStuck: true },
      { taskId: 'b', isStuck: true },
    ]);
  });

  it('keeps the new pin state when the native command fails', async () => {
    ipc.handlers.create_sticky_window = () => {
      throw 'build failed';
    };
    await expect(bridge.createStickyWindow('x')).rejects.toThrow('build failed');
    expect(bridge.isStuck('x')).toBe(true);
    expect(changes).toEqual([{ taskId: 'x', isStuck: true }]);
  });

  it('closeStickyWindow and toggleStickyWindow unpin and forget the record', async () => {
    useDesktopStore.getState().setStickyPosition('t', { x: 1, y: 2 });
    await bridge.toggleStickyWindow('t');
    expect(bridge.isStuck('t')).toBe(false);
    expect(ipc.callsOf('close_sticky_window')).toEqual([{ taskId: 't' }]);
    await bridge.toggleStickyWindow('t');
    expect(ipc.callsOf('create_sticky_window').at(-1)).toEqual({ taskId: 't' });
    await bridge.closeStickyWindow('never-open');
    expect(changes).toEqual([
      { taskId: 't', isStuck: false },
      { taskId: 't', isStuck: true },
      { taskId: 'never-open', isStuck: false },
    ]);
    expect(bridge.isStuck('unknown')).toBe(false);
  });

  it('setStickyAlwaysOnTop leaves the stored record alone', async () => {
    useDesktopStore.getState().stickTask('p');
    await bridge.setStickyAlwaysOnTop('p', false);
    expect(ipc.callsOf('set_sticky_always_on_top')).toEqual([{ taskId: 'p', alwaysOnTop: false }]);
    expect(useDesktopStore.getState().stickyNotes.p.alwaysOnTop).toBe(true);
  });

  it.each([
    [true, 'plugin:window|unmaximize'],
    [false, 'plugin:window|maximize'],
  ])('maximizeWindow with maximized=%s calls %s for the current window', async (maximized, op) => {
    ipc.handlers['plugin:window|is_maximized'] = () => maximized;
    await bridge.maximizeWindow();
    expect(ipc.callsOf(op)).toEqual([{ label: 'main' }]);
  });

  it('passes commands with their argument objects, leaving out what the caller left out', async () => {
    await bridge.createTaskModalWindow('create', undefined, '2025-03-05T09:00');
    await bridge.createTaskModalWindow('edit', 't1');
    await bridge.sendNativeNotification('Quillet', '提醒');
    await bridge.openExternalUrl('https://example.com/');
    await bridge.hideWindow();
    expect(ipc.callsOf('create_task_modal_window')).toEqual([
      { mode: 'create', defaultDueDate: '2025-03-05T09:00' },
      { mode: 'edit', taskId: 't1' },
    ]);
    expect(ipc.callsOf('send_notification')).toEqual([{ title: 'Quillet', body: '提醒' }]);
    expect(ipc.callsOf('plugin:shell|open')).toEqual([{ path: 'https://example.com/' }]);
    expect(ipc.callsOf('plugin:window|hide')).toEqual([{ label: 'main' }]);
  });
});
