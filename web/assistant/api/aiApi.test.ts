import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../../foundation/api/client';
import { createStorage } from '../../foundation/storage';
import { createAiApi, STREAM_STALL_MS, type StreamFetch } from './aiApi';

const enc = new TextEncoder();

/** A response whose body arrives in the given byte pieces, one per read. */
function streamed(pieces: (string | Uint8Array)[], status = 200, onCancel?: () => void): Response {
  const queue = pieces.map((p) => (typeof p === 'string' ? enc.encode(p) : p));
  return new Response(
    new ReadableStream<Uint8Array>({
      pull(controller) {
        const next = queue.shift();
        if (next) controller.enqueue(next);
        else controller.close();
      },
      cancel() {
        onCancel?.();
      },
    }),
    { status },
  );
}

/** Splits the bytes of `text` at the given byte offsets. */
function splitBytes(text: string, cuts: number[]): Uint8Array[] {
  const bytes = enc.encode(text);
  const out: Uint8Array[] = [];
  let at = 0;
  for (const c of [...cuts, bytes.length]) {
    out.push(bytes.slice(at, c));
    at = c;
  }
  return out;
}

async function collect(iterable: AsyncIterable<unknown>): Promise<unknown[]> {
  const out: unknown[] = [];
  for await (const chunk of iterable) out.push(chunk);
  return out;
}

let client: ApiClient;
let refreshAnswer: () => Response;

beforeEach(() => {
  localStorage.clear();
  refreshAnswer = () => new Response(JSON.stringify({ code: 200, data: { accessToken: 'new', refreshToken: 'r2' } }));
  client = new ApiClient({
    baseURL: 'http://svc',
    tokenStorage: createStorage('web'),
    transport: async (url) => {
      if (url.endsWith('/auth/refresh')) return refreshAnswer();
      throw new Error(`unexpected ${url}`);
    },
  });
  return client.setTokens('old', 'r1');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const BODY = 'data: {"content":"a"}\n\ndata: {"content":"b"}\ndata: [DONE]\n';

describe('parseTaskStream reads event lines as they complete', () => {
  it.each([
    ['whole lines', [BODY]],
    ['CR LF line ends', [BODY.replace(/\n/g, '\r\n')]],
    ['blanks before data', [BODY.replace(/data: /g, '   data: ')]],
    ['a line split across pieces', ['data: {"con', 'tent":"a"}\n', '\ndata: {"content":"b"}\ndata: [DONE]\n']],
    ['every byte its own piece', Array.from(BODY)],
  ])('%s', async (_name, pieces) => {
    const fetchImpl = vi.fn<StreamFetch>(async () => streamed(pieces));
    const chunks = await collect(createAiApi(client, { fetchImpl }).parseTaskStream('x'));
    expect(chunks).toEqual([{ content: 'a' }, { content: 'b' }]);
  });

  it('completes a character split inside its UTF-8 bytes', async () => {
    const line = 'data: {"content":"开会"}\n';
    const start = enc.encode('data: {"content":"').length;
    const fetchImpl = vi.fn<StreamFetch>(async () => streamed(splitBytes(line, [start + 1, start + 4])));
    expect(await collect(createAiApi(client, { fetchImpl }).parseTaskStream('x'))).toEqual([{ content: '开会' }]);
  });

  it('skips a non-JSON line and lines without the blank, drops an unfinished last line', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const body = 'data: not json\ndata:{"content":"x"}\nevent: y\ndata: {"content":"ok"}\ndata: {"content":"last"}';
    const fetchImpl = vi.fn<StreamFetch>(async () => streamed([body]));
    expect(await collect(createAiApi(client, { fetchImpl }).parseTaskStream('x'))).toEqual([{ content: 'ok' }]);
    expect(console.error).toHaveBeenCalledWith('[aiApi] stream chunk parse failed:', expect.anything());
  });

  it('sends nothing before the first chunk is asked for, then the headers and body of the request', async () => {
    const fetchImpl = vi.fn<StreamFetch>(async () => streamed([BODY]));
    const stream = createAiApi(client, { fetchImpl }).parseTaskStream('明天开会');
    expect(fetchImpl).not.toHaveBeenCalled();
    await stream.next();
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe('http://svc/api/v1/ai/parse/stream');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer old', Accept: 'text/event-stream' });
    expect(init.body).toBe('{"userInput":"明天开会"}');
    await stream.return(undefined);
  });
});

describe('parseTaskStream failures', () => {
  it.each([
    ['502 with an HTML body', new Response('<html><h1>502 Bad Gateway</h1></html>', { status: 502 }), 'Stream error: 502'],
    ['an error with a message', new Response(JSON.stringify({ code: 500, message: '流式输出中断' }), { status: 500 }), '流式输出中断'],
  ])('%s', async (_name, response, message) => {
    const fetchImpl = vi.fn<StreamFetch>(async () => response);
    await expect(collect(createAiApi(client, { fetchImpl }).parseTaskStream('x'))).rejects.toThrow(message);
  });

  it('renews once on 401 and reads the second answer with the new token', async () => {
    const fetchImpl = vi
      .fn<StreamFetch>()
      .mockResolvedValueOnce(new Response('{}', { status: 401 }))
      .mockResolvedValueOnce(streamed([BODY]));
    const chunks = await collect(createAiApi(client, { fetchImpl }).parseTaskStream('x'));
    expect(chunks).toHaveLength(2);
    expect((fetchImpl.mock.calls[1][1].headers as Record<string, string>).Authorization).toBe('Bearer new');
  });

  it('a 401 whose renewal is refused fails with the first answer and keeps the session', async () => {
    refreshAnswer = () => new Response(JSON.stringify({ code: 403, message: 'no' }), { status: 403 });
    const onAuthError = vi.fn();
    window.addEventListener('quillet:auth-error', onAuthError);
    const fetchImpl = vi.fn<StreamFetch>(async () => new Response('{"message":"登录已过期"}', { status: 401 }));
    await expect(collect(createAiApi(client, { fetchImpl }).parseTaskStream('x'))).rejects.toThrow('登录已过期');
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    expect(await client.getAccessToken()).toBe('old');
    expect(onAuthError).not.toHaveBeenCalled();
    window.removeEventListener('quillet:auth-error', onAuthError);
  });

  it('a stream without a byte for 60 s is aborted and fails', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const fetchImpl = vi.fn<StreamFetch>(async (_url, init) => {
      signal = init.signal ?? undefined;
      // The first line arrives, then nothing more.
      return new Response(
        new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(enc.encode('data: {"content":"a"}\n'));
          },
        }),
      );
    });
    const stream = createAiApi(client, { fetchImpl }).parseTaskStream('x');
    expect(await stream.next()).toEqual({ value: { content: 'a' }, done: false });
    const rest = stream.next();
    const outcome = rest.then(
      () => 'resolved',
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(STREAM_STALL_MS - 1000);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await outcome).toMatch(/stalled/);
    expect(signal?.aborted).toBe(true);
  });

  it('a consumer that stops early releases the body', async () => {
    const cancelled = vi.fn();
    const fetchImpl = vi.fn<StreamFetch>(async () => streamed(['data: {"content":"a"}\n', 'data: {"content":"b"}\n'], 200, cancelled));
    for await (const chunk of createAiApi(client, { fetchImpl }).parseTaskStream('x')) {
      expect(chunk).toEqual({ content: 'a' });
      break;
    }
    expect(cancelled).toHaveBeenCalled();
  });
});
