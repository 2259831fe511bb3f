import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fetch } from './http';

interface Head {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const b64 = (text: string) => btoa(text);

/** The native HTTP client as the page sees it through the bridge. */
class FakeNative {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  head: Head = { status: 200, statusText: 'OK', url: 'https://svc.example/x', headers: [] };
  sendGate: Deferred<void> | null = null;
  sendError: string | null = null;
  fetchError: string | null = null;
  private chunks: ({ data: string; done: boolean } | Error)[] = [];
  private waiting: Deferred<void> | null = null;

  /** Makes the next chunk available to fetch_read_body. */
  push(text: string, done = false) {
    this.chunks.push({ data: text ? b64(text) : '', done });
    this.waiting?.resolve();
  }
  fail(message: string) {
    this.chunks.push(new Error(message));
    this.waiting?.resolve();
  }
  names() {
    return this.calls.map((c) => c.cmd);
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    switch (cmd) {
      case 'plugin:http|fetch':
        if (this.fetchError) throw this.fetchError;
        return 7;
      case 'plugin:http|fetch_send':
        if (this.sendGate) await this.sendGate.promise;
        if (this.sendError) throw this.sendError;
        return { ...this.head, rid: 7 };
      case 'plugin:http|fetch_read_body': {
        while (this.chunks.length === 0) {
          this.waiting = deferred<void>();
          await this.waiting.promise;
        }
        const next = this.chunks.shift()!;
        if (next instanceof Error) throw next.message;
        return next;
      }
      case 'plugin:http|fetch_cancel':
      case 'plugin:http|fetch_cancel_body':
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  }
}

let native: FakeNative;

beforeEach(() => {
  native = new FakeNative();
  Object.defineProperty(window, '__QUILLET_IPC__', {
    configurable: true,
    value: { label: 'main', invoke: (cmd: string, args?: Record<string, unknown>) => native.invoke(cmd, args), subscribe: () => () => {} },
  });
});

afterEach(() => {
  delete (window as { __QUILLET_IPC__?: unknown }).__QUILLET_IPC__;
});

const decoder = new TextDecoder();

function fetchConfig() {
  const call = native.calls.find((c) => c.cmd === 'plugin:http|fetch');
  return (call?.args as { clientConfig: { method: string; url: string; headers: [string, string][]; data: string | null } })
    .clientConfig;
}

describe('request description', () => {
  it('sends a Request object with its method, headers and body unchanged', async () => {
    native.push('', true);
    const request = new Request('https://svc.example/api/tasks', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Device-Id': 'd-1' },
      body: '{"title":"买菜"}',
    });
    await fetch(request);
    const config = fetchConfig();
    expect(config.method).toBe('POST');
    expect(config.url).toBe('https://svc.example/api/tasks');
    expect(config.headers).toEqual(
      expect.arrayContaining([
        ['content-type', 'application/json'],
        ['x-device-id', 'd-1'],
      ]),
    );
    const sent = Uint8Array.from(atob(config.data!), (c) => c.charCodeAt(0));
    expect(decoder.decode(sent)).toBe('{"title":"买菜"}');
  });

  it.each([
    ['a text', 'https://svc.example/a?b=1'],
    ['a URL', new URL('https://svc.example/a?b=1')],
  ])('takes %s as input, without a body', async (_kind, input) => {
    native.push('', true);
    await fetch(input, { headers: [['Authorization', 'Bearer t']] });
    expect(fetchConfig()).toEqual({
      method: 'GET',
      url: 'https://svc.example/a?b=1',
      headers: [['authorization', 'Bearer t']],
      data: null,
    });
  });

  it('carries binary bodies byte for byte', async () => {
    native.push('', true);
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    await fetch('https://svc.example/upload', { method: 'PUT', body: bytes });
    const sent = Uint8Array.from(atob(fetchConfig().data!), (c) => c.charCodeAt(0));
    expect(Array.from(sent)).toEqual(Array.from(bytes));
  });

  const sentBytes = () => Uint8Array.from(atob(fetchConfig().data!), (c) => c.charCodeAt(0));
  const header = (name: string) => fetchConfig().headers.filter(([n]) => n === name).map(([, v]) => v);
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);

  it.each([
    ['text', () => '买菜 1\n2', new TextEncoder().encode('买菜 1\n2')],
    ['a blob', () => new Blob([all]), all],
    ['an array buffer', () => all.buffer.slice(0), all],
    ['a view into part of a buffer', () => new DataView(all.buffer, 10, 20), all.subarray(10, 30)],
    ['a typed array window', () => all.subarray(200), all.subarray(200)],
    ['search parameters', () => new URLSearchParams({ q: 'a b', n: '1' }), new TextEncoder().encode('q=a+b&n=1')],
  ])('sends %s intact', async (_kind, body, expected) => {
    native.push('', true);
    await fetch('https://svc.example/upload', { method: 'POST', body: body() as BodyInit });
    expect(Array.from(sentBytes())).toEqual(Array.from(expected));
  });

  it('sends form data with a file as multipart, without reading it back from the Request', async () => {
    const original = Request.prototype.arrayBuffer;
    Request.prototype.arrayBuffer = () => Promise.reject(new TypeError('Unable to read form data blob'));
    try {
      native.push('', true);
      const picture = Uint8Array.from([0xff, 0xd8, 0x00, 0x0d, 0x0a, 0xff, 0xd9]);
      const form = new FormData();
      form.append('avatar', new Blob([picture], { type: 'image/jpeg' }), 'avatar.jpg');
      form.append('note', 'a\nb "q"');
      await fetch('https://svc.example/api/users/me/avatar', { method: 'POST', body: form });
      const types = header('content-type');
      expect(types).toHaveLength(1);
      const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(types[0])![1];
      const sent = sentBytes();
      const text = Array.from(sent, (b) => String.fromCharCode(b)).join('');
      const parts = text.split(`--${boundary}`);
      expect(parts[0]).toBe('');
      expect(parts[3]).toBe('--\r\n');
      expect(parts[1]).toBe(
        '\r\nContent-Disposition: form-data; name="avatar"; filename="avatar.jpg"\r\nContent-Type: image/jpeg\r\n\r\n' +
          String.fromCharCode(...picture) +
          '\r\n',
      );
      expect(parts[2]).toBe('\r\nContent-Disposition: form-data; name="note"\r\n\r\na\r\nb "q"\r\n');
    } finally {
      Request.prototype.arrayBuffer = original;
    }
  });

  it('keeps a content type the caller set', async () => {
    native.push('', true);
    await fetch('https://svc.example/x', { method: 'POST', body: new Blob(['{}']), headers: { 'Content-Type': 'application/json' } });
    expect(header('content-type')).toEqual(['application/json']);
  });

  it('rejects with the native text when the request is refused', async () => {
    native.fetchError = 'url not allowed on the configured scope: https://other.example/';
    await expect(fetch('https://other.example/')).rejects.toThrow(
      'url not allowed on the configured scope: https://other.example/',
    );
    expect(native.names()).toEqual(['plugin:http|fetch']);
  });
});

describe('response', () => {
  it('reports the head and streams the body chunk by chunk as it arrives', async () => {
    native.head = {
      status: 201,
      statusText: 'Created',
      url: 'https://svc.example/final',
      headers: [
        ['Content-Type', 'text/event-stream'],
        ['X-Multi', 'one'],
        ['X-Multi', 'two'],
      ],
    };
    const response = await fetch('https://svc.example/start');
    expect(response.status).toBe(201);
    expect(response.ok).toBe(true);
    expect(response.statusText).toBe('Created');
    expect(response.url).toBe('https://svc.example/final');
    expect(response.redirected).toBe(true);
    expect(response.headers.get('content-type')).toBe('text/event-stream');
    expect(response.headers.get('x-multi')).toBe('one, two');

    const reader = response.body!.getReader();
    native.push('data: 1\n\n');
    expect(decoder.decode((await reader.read()).value)).toBe('data: 1\n\n');
    // The next read waits for the next chunk.
    let second: ReadableStreamReadResult<Uint8Array> | null = null;
    const pending = reader.read().then((r) => (second = r));
    await new Promise((r) => setTimeout(r, 0));
    expect(second).toBeNull();
    native.push('data: 2\n\n');
    await pending;
    expect(decoder.decode(second!.value)).toBe('data: 2\n\n');
    native.push('', true);
    expect((await reader.read()).done).toBe(true);
  });

  it('reads a body to the end with the usual helpers', async () => {
    const response = await fetch('https://svc.example/x');
    native.push('{"code":');
    native.push('200}', true);
    expect(await response.json()).toEqual({ code: 200 });
    expect(response.redirected).toBe(false);
  });

  it.each([101, 103, 204, 205, 304])('has no body for status %i', async (status) => {
    native.head = { ...native.head, status, statusText: '' };
    const response = await fetch('https://svc.example/x');
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
    // Only the read sent along with the send, which the native side answers as done.
    expect(native.names()).toEqual(['plugin:http|fetch', 'plugin:http|fetch_send', 'plugin:http|fetch_read_body']);
  });

  it('has no body for a HEAD request, and reads none', async () => {
    const response = await fetch('https://svc.example/x', { method: 'HEAD' });
    expect(response.body).toBeNull();
    expect(native.names()).toEqual(['plugin:http|fetch', 'plugin:http|fetch_send']);
  });

  it('sends the first read with the send: a short body needs no further call', async () => {
    native.sendGate = deferred<void>();
    const result = fetch('https://svc.example/x');
    await new Promise((r) => setTimeout(r, 0));
    expect(native.names()).toEqual(['plugin:http|fetch', 'plugin:http|fetch_send', 'plugin:http|fetch_read_body']);
    native.push('{"code":200}', true);
    native.sendGate.resolve();
    expect(await (await result).json()).toEqual({ code: 200 });
    expect(native.names().filter((n) => n === 'plugin:http|fetch_read_body')).toHaveLength(1);
  });

  it('fails with the send, and the read sent with it fails quietly', async () => {
    native.sendError = 'Could not connect to server';
    const result = fetch('https://svc.example/x');
    await expect(result).rejects.toThrow('Could not connect to server');
    native.fail('Could not connect to server');
    await new Promise((r) => setTimeout(r, 0));
  });

  it('leaves out a header the page cannot hold instead of failing', async () => {
    native.head = { ...native.head, headers: [['Bad Name', 'x'], ['X-Good', 'y']] };
    const response = await fetch('https://svc.example/x');
    expect(response.headers.get('x-good')).toBe('y');
  });

  it('errors the body with the native text when the transfer fails midway', async () => {
    const response = await fetch('https://svc.example/x');
    const reader = response.body!.getReader();
    native.push('part');
    await reader.read();
    native.fail('Recv failure: Connection reset by peer');
    await expect(reader.read()).rejects.toThrow('Recv failure: Connection reset by peer');
  });
});

describe('cancellation', () => {
  it('does not start when the signal is already aborted', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(fetch('https://svc.example/x', { signal: controller.signal })).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(native.calls).toEqual([]);
  });

  it('cancels the native request when aborted while waiting for the head', async () => {
    native.sendGate = deferred<void>();
    const controller = new AbortController();
    const result = fetch('https://svc.example/x', { signal: controller.signal });
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(result).rejects.toMatchObject({ name: 'AbortError' });
    expect(native.calls.filter((c) => c.cmd === 'plugin:http|fetch_cancel')).toEqual([
      { cmd: 'plugin:http|fetch_cancel', args: { rid: 7 } },
    ]);
    native.sendGate.resolve();
  });

  it('errors the body and cancels the native request when aborted while reading', async () => {
    const controller = new AbortController();
    const response = await fetch('https://svc.example/x', { signal: controller.signal });
    const reader = response.body!.getReader();
    const read = reader.read();
    controller.abort();
    await expect(read).rejects.toMatchObject({ name: 'AbortError' });
    expect(native.names()).toContain('plugin:http|fetch_cancel');
  });

  it('cancelling the body cancels only the body', async () => {
    const controller = new AbortController();
    const response = await fetch('https://svc.example/x', { signal: controller.signal });
    await response.body!.cancel();
    expect(native.calls.filter((c) => c.cmd.startsWith('plugin:http|fetch_cancel'))).toEqual([
      { cmd: 'plugin:http|fetch_cancel_body', args: { rid: 7 } },
    ]);
    // The finished request no longer reacts to its signal.
    controller.abort();
    expect(native.names()).not.toContain('plugin:http|fetch_cancel');
  });

  it('a body read to the end no longer reacts to its signal', async () => {
    const controller = new AbortController();
    const response = await fetch('https://svc.example/x', { signal: controller.signal });
    native.push('all', true);
    expect(await response.text()).toBe('all');
    controller.abort();
    expect(native.names()).not.toContain('plugin:http|fetch_cancel');
  });
});
