// fetch() over the native HTTP client ("plugin:http|..."): the request goes
// out through libcurl on the native side, and the response body streams
// back chunk by chunk as it arrives.
import { invoke } from './ipc';

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

interface BodyChunk {
  data: string;
  done: boolean;
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('This operation was aborted', 'AbortError');
}

/** Rejects with the signal's reason as soon as it aborts. */
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return promise;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortReason(signal));
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

function cancelQuietly(op: 'fetch_cancel' | 'fetch_cancel_body', rid: number): Promise<void> {
  return invoke(`plugin:http|${op}`, { rid }).then(
    () => undefined,
    () => undefined,
  );
}

function buildResponse(head: ResponseHead, body: ReadableStream<Uint8Array> | null, requestUrl: string): Response {
  const headers = new Headers();
  for (const [name, value] of head.headers) {
    try {
      headers.append(name, value);
    } catch {
      // A header the page's Headers cannot hold is left out.
    }
  }
  // Response accepts only 200..599; an informational status is set afterwards.
  const constructible = head.status >= 200 && head.status <= 599;
  const status = constructible ? head.status : 200;
  let response: Response;
  try {
    response = new Response(body, { status, statusText: head.statusText, headers });
  } catch {
    response = new Response(body, { status, headers });
  }
  if (!constructible) {
    Object.defineProperty(response, 'status', { value: head.status });
    Object.defineProperty(response, 'ok', { value: false });
  }
  Object.defineProperty(response, 'url', { value: head.url });
  Object.defineProperty(response, 'redirected', { value: head.url !== requestUrl });
  return response;
}

/** A fetch-compatible function over the native HTTP client. */
export async function fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined) ?? undefined;
  if (signal?.aborted) throw abortReason(signal);

  // The signal is handled here; the Request only normalises method,
  // headers and body.
  const { signal: _ignored, ...options } = init ?? {};
  void _ignored;
  const request = new Request(input, options);
  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  // Engines without Request.body: only GET and HEAD go without one.
  const hasBody =
    request.body === undefined ? request.method !== 'GET' && request.method !== 'HEAD' : request.body !== null;
  const data = hasBody ? toBase64(new Uint8Array(await request.arrayBuffer())) : null;

  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: { method: request.method, url: request.url, headers, data },
  });
  if (signal?.aborted) {
    void cancelQuietly('fetch_cancel', rid);
    throw abortReason(signal);
  }

  const state = { finished: false };
  let bodyController: ReadableStreamDefaultController<Uint8Array> | null = null;
  const onAbort = () => {
    void cancelQuietly('fetch_cancel', rid);
    if (bodyController && !state.finished) {
      state.finished = true;
      bodyController.error(abortReason(signal!));
    }
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  const release = () => signal?.removeEventListener('abort', onAbort);

  let head: ResponseHead;
  try {
    head = await untilAborted(invoke<ResponseHead>('plugin:http|fetch_send', { rid }), signal);
  } catch (error) {
    release();
    throw error;
  }

  if (NULL_BODY_STATUSES.has(head.status) || request.method === 'HEAD') {
    release();
    return buildResponse(head, null, request.url);
  }

  const body = new ReadableStream<Uint8Array>(
    {
      start(controller) {
        bodyController = controller;
      },
      async pull(controller) {
        try {
          for (;;) {
            const chunk = await invoke<BodyChunk>('plugin:http|fetch_read_body', { rid });
            if (state.finished) return;
            if (chunk.data) controller.enqueue(fromBase64(chunk.data));
            if (chunk.done) {
              state.finished = true;
              release();
              controller.close();
              return;
            }
            if (chunk.data) return;
          }
        } catch (error) {
          if (state.finished) return;
          state.finished = true;
          release();
          controller.error(error);
        }
      },
      cancel() {
        if (state.finished) return;
        state.finished = true;
        release();
        return cancelQuietly('fetch_cancel_body', rid);
      },
    },
    { highWaterMark: 0 },
  );
  return buildResponse(head, body, request.url);
}
