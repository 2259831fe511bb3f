// The scripts the native services inject into every page, taken from their
// C++ sources and run in this page.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

function serviceScript(file: string): string {
  const source = readFileSync(resolve(__dirname, '../services', file), 'utf8');
  const match = /R"JS\(([\s\S]*?)\)JS"/.exec(source);
  if (!match) throw new Error(`no page script in ${file}`);
  return match[1];
}

const run = (script: string) => (0, eval)(script);

let invoke: ReturnType<typeof vi.fn>;

beforeEach(() => {
  invoke = vi.fn(() => Promise.resolve(null));
  Object.defineProperty(window, '__QUILLET_IPC__', {
    configurable: true,
    value: { label: 'main', invoke, subscribe: () => () => {} },
  });
});

afterEach(() => {
  delete (window as { __QUILLET_IPC__?: unknown }).__QUILLET_IPC__;
  document.body.innerHTML = '';
});

describe('notification script', () => {
  const original = window.Notification;
  afterEach(() => {
    Object.defineProperty(window, 'Notification', { value: original, configurable: true, writable: true });
  });

  it('replaces Notification, whose permission reads "denied" and cannot be assigned', () => {
    run(serviceScript('notification.cpp'));
    expect(window.Notification).not.toBe(original);
    expect(Notification.permission).toBe('denied');
    expect(() => {
      (Notification as unknown as { permission: string }).permission = 'granted';
    }).toThrow('Readonly property');
    expect(Notification.permission).toBe('denied');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('sends a constructed notification without waiting, and swallows the refusal', async () => {
    invoke.mockImplementation(() => Promise.reject('Command plugin:notification|notify not allowed by ACL'));
    const unhandled = vi.fn();
    window.addEventListener('unhandledrejection', unhandled);
    process.on('unhandledRejection', unhandled);
    run(serviceScript('notification.cpp'));
    const n = new Notification('番茄钟', { body: '专注结束', tag: 't' });
    expect(n.title).toBe('番茄钟');
    expect(invoke).toHaveBeenCalledWith('plugin:notification|notify', {
      options: { body: '专注结束', tag: 't', title: '番茄钟' },
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(unhandled).not.toHaveBeenCalled();
    process.off('unhandledRejection', unhandled);
  });

  it.each([
    ['prompt', 'default'],
    ['prompt-with-rationale', 'default'],
    ['granted', 'granted'],
    ['denied', 'denied'],
  ])('requestPermission answered %s records %s and returns the raw answer', async (answer, recorded) => {
    invoke.mockImplementation(() => Promise.resolve(answer));
    run(serviceScript('notification.cpp'));
    const callback = vi.fn();
    await expect(Notification.requestPermission(callback)).resolves.toBe(answer);
    expect(invoke).toHaveBeenCalledWith('plugin:notification|request_permission', {});
    expect(callback).toHaveBeenCalledWith(answer);
    expect(Notification.permission).toBe(recorded);
  });
});

describe('link script', () => {
  // Whether the script cancelled the click's default action.
  function click(target: Element): boolean {
    let prevented = false;
    const after = (e: Event) => {
      prevented = e.defaultPrevented;
      e.preventDefault(); // jsdom cannot navigate
    };
    document.addEventListener('click', after, { once: true });
    target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    return prevented;
  }

  function anchor(html: string): HTMLElement {
    document.body.innerHTML = html;
    return document.body.querySelector('[data-click]') as HTMLElement;
  }

  beforeEach(() => {
    // Listeners from earlier runs live on the body: give each test a new one.
    document.documentElement.replaceChild(document.createElement('body'), document.body);
    run(serviceScript('shell.cpp'));
  });

  it.each([
    ['<a href="https://example.com/a" target="_blank"><span data-click>x</span></a>', 'https://example.com/a'],
    ['<a data-click href="http://example.com/" target="_blank">x</a>', 'http://example.com/'],
    ['<a data-click href="mailto:someone@example.com" target="_blank">x</a>', 'mailto:someone@example.com'],
    ['<a data-click href="tel:10086" target="_blank">x</a>', 'tel:10086'],
  ])('opens %s with the default handler', (html, address) => {
    expect(click(anchor(html))).toBe(true);
    expect(invoke).toHaveBeenCalledWith('plugin:shell|open', { path: address });
  });

  it.each([
    ['without target _blank', '<a data-click href="https://example.com/">x</a>'],
    ['with another target', '<a data-click href="https://example.com/" target="other">x</a>'],
    ['with an empty address', '<a data-click href="" target="_blank">x</a>'],
    ['without an address', '<a data-click target="_blank">x</a>'],
    ['of another scheme', '<a data-click href="javascript:void(0)" target="_blank">x</a>'],
    ['outside any anchor', '<div data-click>x</div>'],
  ])('leaves a link %s to the page', (_case, html) => {
    expect(click(anchor(html))).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('stops at the nearest anchor', () => {
    // The HTML parser does not nest anchors: build the nesting by hand.
    const outer = document.createElement('a');
    outer.href = 'https://outer.example/';
    outer.target = '_blank';
    const inner = document.createElement('a');
    inner.setAttribute('href', 'javascript:void(0)');
    const leaf = document.createElement('b');
    inner.appendChild(leaf);
    outer.appendChild(inner);
    document.body.appendChild(outer);
    expect(click(leaf)).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('bridge', () => {
  // The two halves of the bridge, from the backend's source: the page's own
  // world and the bridge world that alone holds the message handler. A
  // fresh event target plays the window of both worlds; the DOM events
  // between them are the same.
  function bridgeScripts(): { page: string; bridge: string } {
    const source = readFileSync(resolve(__dirname, '../gtk/page_scripts.cpp'), 'utf8');
    const [page, bridge] = [...source.matchAll(/R"JS\(([\s\S]*?)\)JS"/g)].map((m) => m[1]);
    return { page, bridge };
  }

  type BridgeWindow = EventTarget & { webkit?: unknown; __QUILLET_IPC__?: Window['__QUILLET_IPC__'] };
  let postMessage: ReturnType<typeof vi.fn>;
  let win: BridgeWindow;

  function install({ withBridge = true } = {}) {
    win = new EventTarget() as BridgeWindow;
    win.webkit = { messageHandlers: { quillet: { postMessage } } };
    const { page, bridge } = bridgeScripts();
    new Function('window', `${page}("sticky-1");`)(win);
    if (withBridge) new Function('window', bridge)(win);
    const ipc = win.__QUILLET_IPC__;
    if (!ipc) throw new Error('no bridge object');
    return ipc;
  }

  beforeEach(() => {
    postMessage = vi.fn();
  });

  // The native side answers through WebKit's refusal path, as marked text.
  const answer = (text: string) => Promise.reject(new Error(text));

  it('sends each call once as JSON text and parses the JSON answer', async () => {
    postMessage.mockImplementation(() => answer('+{"status":201,"headers":[["a","b"]]}'));
    const ipc = install();
    expect(ipc.label).toBe('sticky-1');
    await expect(ipc.invoke('plugin:http|fetch_send', { rid: 3 })).resolves.toEqual({ status: 201, headers: [['a', 'b']] });
    expect(postMessage).toHaveBeenCalledTimes(1);
    const [text] = postMessage.mock.calls[0];
    expect(typeof text).toBe('string');
    expect(JSON.parse(text)).toEqual({ id: 1, cmd: 'plugin:http|fetch_send', args: { rid: 3 } });
  });

  it.each([
    ['an answer', () => answer('+[1,"-x",{"+":null}]'), { value: [1, '-x', { '+': null }] }],
    ['a null answer', () => answer('+null'), { value: null }],
    ['a refusal', () => answer('-Command nope not found'), { refusal: 'Command nope not found' }],
    ['a refusal that starts with a mark', () => answer('-+1'), { refusal: '+1' }],
    ["WebKit's own refusal", () => answer('window gone'), { refusal: 'window gone' }],
    ["WebKit's empty answer", () => Promise.resolve(undefined), { value: undefined }],
    ['an answer that is not JSON', () => answer('+{'), { error: true }],
  ])('reads %s', async (_case, reply, expected) => {
    postMessage.mockImplementation(reply);
    const got = install().invoke('x');
    if ('value' in expected) await expect(got).resolves.toEqual(expected.value);
    else if ('refusal' in expected) await expect(got).rejects.toBe(expected.refusal);
    else await expect(got).rejects.toBeInstanceOf(SyntaxError);
  });

  it('keeps concurrent calls apart', async () => {
    const answers: Array<(error: Error) => void> = [];
    postMessage.mockImplementationOnce(() => new Promise((_r, reject) => answers.push(reject)));
    postMessage.mockImplementationOnce(() => answer('-Command nope not found'));
    postMessage.mockImplementationOnce(() => answer('+null'));
    const ipc = install();
    const slow = ipc.invoke('slow');
    await expect(ipc.invoke('nope')).rejects.toBe('Command nope not found');
    await expect(ipc.invoke('quick', undefined)).resolves.toBeNull();
    expect(JSON.parse(postMessage.mock.calls[2][0]).args).toEqual({});
    answers[0](new Error('+"late"'));
    await expect(slow).resolves.toBe('late');
  });

  it('refuses at once when the bridge world is missing', async () => {
    const ipc = install({ withBridge: false });
    await expect(ipc.invoke('log_message', {})).rejects.toThrow('native bridge unavailable');
    expect(postMessage).not.toHaveBeenCalled();
  });

  it('ignores malformed call events', () => {
    install();
    win.dispatchEvent(new CustomEvent('quillet-ipc-call', { detail: '{"cmd":"log_message"}', cancelable: true }));
    win.dispatchEvent(new CustomEvent('quillet-ipc-call', { detail: { id: 1 }, cancelable: true }));
    expect(postMessage).not.toHaveBeenCalled();
  });
});
