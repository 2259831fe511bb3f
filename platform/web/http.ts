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

interface EncodedBody {
  bytes: Uint8Array;
  /** The content type this body implies, when it has to replace the engine's. */
  type: string | null;
}

const encoder = new TextEncoder();

/** Quotes a form field's name or file name as multipart/form-data does. */
function quoteFormName(name: string): string {
  return name.replace(/\n/g, '%0A').replace(/\r/g, '%0D').replace(/"/g, '%22');
}

function concatBytes(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === 'function') return new Uint8Array(await blob.arrayBuffer());
  return new Promise<Uint8Array>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

async function encodeFormData(form: FormData): Promise<EncodedBody> {
  const boundary = '----QuilletFormBoundary' + Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, '0')).join('');
  const parts: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${quoteFormName(name)}"`;
    if (typeof value === 'string') {
      parts.push(encoder.encode(`${head}\r\n\r\n${value.replace(/\r\n|\r|\n/g, '\r\n')}\r\n`));
      continue;
    }
    head += `; filename="${quoteFormName(value.name ?? 'blob')}"\r\nContent-Type: ${value.type || 'application/octet-stream'}\r\n\r\n`;
    parts.push(encoder.encode(head), await blobBytes(value), encoder.encode('\r\n'));
  }
  parts.push(encoder.encode(`--${boundary}--\r\n`));
  return { bytes: concatBytes(parts), type: `multipart/form-data; boundary=${boundary}` };
}

/** Every body a page can build, as the bytes that go out. */
async function encodeBody(body: BodyInit): Promise<EncodedBody> {
  if (typeof body === 'string') return { bytes: encoder.encode(body), type: null };
  if (typeof FormData !== 'undefined' && body instanceof FormData) return encodeFormData(body);
  if (typeof Blob !== 'undefined' && body instanceof Blob) return { bytes: await blobBytes(body), type: null };
  if (body instanceof ArrayBuffer) return { bytes: new Uint8Array(body.slice(0)), type: null };
  if (ArrayBuffer.isView(body)) {
    return { bytes: new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength)), type: null };
  }
  if (body instanceof URLSearchParams) return { bytes: encoder.encode(body.toString()), type: null };
  if (typeof ReadableStream !== 'undefined' && body instanceof ReadableStream) {
    const reader = (body as ReadableStream<Uint8Array>).getReader();
    const parts: Uint8Array[] = [];
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      parts.push(value instanceof Uint8Array ? value : new Uint8Array(value));
    }
    return { bytes: concatBytes(parts), type: null };
  }
  return { bytes: encoder.encode(String(body)), type: null };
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
  // The page's own body is read here: this engine cannot read form data that
  // holds a file back out of a Request.
  const own = options.body != null ? await encodeBody(options.body) : null;
  const headers: [string, string][] = [];
  const explicitType = new Headers(options.headers).has('content-type');
  request.headers.forEach((value, name) => {
    if (own?.type && name === 'content-type' && !explicitType) return;
    headers.push([name, value]);
  });
  if (own?.type && !explicitType) headers.push(['content-type', own.type]);
  let data: string | null = null;
  if (own) {
    data = toBase64(own.bytes);
  } else {
    // Engines without Request.body: only GET and HEAD go without one.
    const hasBody =
      request.body === undefined ? request.method !== 'GET' && request.method !== 'HEAD' : request.body !== null;
    if (hasBody) data = toBase64(new Uint8Array(await request.arrayBuffer()));
  }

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

  const sent = invoke<ResponseHead>('plugin:http|fetch_send', { rid });
  // The first read goes out with the send: a short answer's body then comes
  // with its head, not one turn of the page later.
  let firstRead: Promise<BodyChunk> | null =
    request.method === 'HEAD' ? null : invoke<BodyChunk>('plugin:http|fetch_read_body', { rid });
  firstRead?.catch(() => undefined);

  let head: ResponseHead;
  try {
    head = await untilAborted(sent, signal);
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
            const reading = firstRead ?? invoke<BodyChunk>('plugin:http|fetch_read_body', { rid });
            firstRead = null;
            const chunk = await reading;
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
