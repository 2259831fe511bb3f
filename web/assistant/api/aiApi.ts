// The AI endpoints of the service, and the event-stream reader of the
// streaming parse, which hands over each line as soon as it is complete.
import { api, API_PREFIX, type ApiClient } from '../../foundation/api/client';
import type { AiPreferences, AiResult, ScheduleResult } from '../model/types';

/** A stream with no byte for this long is given up. */
export const STREAM_STALL_MS = 60_000;
export const STREAM_STALLED_MESSAGE = 'AI response stalled: no data for 60 s';

/** One event line of the stream; consumers read `content`. */
export type StreamChunk = unknown;

export interface ChatContext {
  messages: { role: string; content: string }[];
}

export interface ChatAnswer {
  intent?: string;
  result?: unknown;
}

export type StreamFetch = (input: string, init: RequestInit) => Promise<Response>;

export interface AiApiOptions {
  /** Transport of the stream; defaults to the page's global fetch at the moment of the call. */
  fetchImpl?: StreamFetch;
  stallMs?: number;
}

class StreamStalledError extends Error {
  constructor() {
    super(STREAM_STALLED_MESSAGE);
    this.name = 'StreamStalledError';
  }
}

/** Rejects once the signal aborts; never settles otherwise. */
function whenAborted(signal: AbortSignal): Promise<never> {
  return new Promise((_, reject) => {
    const fail = () => reject(signal.reason instanceof Error ? signal.reason : new StreamStalledError());
    if (signal.aborted) fail();
    else signal.addEventListener('abort', fail, { once: true });
  });
}

async function errorOf(response: Response): Promise<Error> {
  let message: unknown;
  try {
    const body: unknown = await response.json();
    if (typeof body === 'object' && body !== null) message = (body as { message?: unknown }).message;
  } catch {
    // An unreadable body counts as an empty object.
  }
  return new Error(typeof message === 'string' && message ? message : `Stream error: ${response.status}`);
}

/** Splits the text of complete lines into chunks; returns the unfinished rest. */
export function takeLines(buffer: string, emit: (chunk: StreamChunk) => void): string {
  const lines = buffer.split('\n');
  const rest = lines.pop() ?? '';
  for (const raw of lines) {
    const line = raw.trim();
    if (!line || line === 'data: [DONE]' || !line.startsWith('data: ')) continue;
    try {
      emit(JSON.parse(line.slice(6)));
    } catch (error) {
      console.error('[aiApi] stream chunk parse failed:', error);
    }
  }
  return rest;
}

export function createAiApi(client: ApiClient, options: AiApiOptions = {}) {
  const transport: StreamFetch = options.fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
  const stallMs = options.stallMs ?? STREAM_STALL_MS;

  async function* parseTaskStream(userInput: string, currentListId?: string | null): AsyncGenerator<StreamChunk, void, undefined> {
    const address = client.baseURL + API_PREFIX + '/ai/parse/stream';
    const body = JSON.stringify({ userInput, currentListId: currentListId ?? undefined });
    const controller = new AbortController();
    const aborted = whenAborted(controller.signal);
    aborted.catch(() => undefined);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => controller.abort(new StreamStalledError()), stallMs);
    };
    // Every wait of the request races the stall watchdog.
    const guard = <T>(promise: Promise<T>) => Promise.race([promise, aborted]);
    const send = async () => {
      const token = await client.getAccessToken();
      return guard(
        transport(address, {
          method: 'POST',
          headers: {
            'Content-Type': 'application/json',
            Authorization: `Bearer ${token ?? ''}`,
            Accept: 'text/event-stream',
          },
          body,
          signal: controller.signal,
        }),
      );
    };

    let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
    let finished = false;
    arm();
    try {
      let response = await send();
      if (response.status === 401) {
        try {
          await guard(client.refreshAccessToken());
          const second = await send();
          void response.body?.cancel().catch(() => undefined);
          response = second;
        } catch (error) {
          if (controller.signal.aborted) throw error;
          // The first answer stands.
        }
      }
      if (!response.ok) throw await guard(errorOf(response));
      if (!response.body) {
        finished = true;
        return;
      }

      reader = response.body.getReader();
      const decoder = new TextDecoder('utf-8');
      let buffer = '';
      for (;;) {
        const { value, done } = await guard(reader.read());
        if (done) {
          finished = true;
          return;
        }
        arm();
        buffer += decoder.decode(value, { stream: true });
        const chunks: StreamChunk[] = [];
        buffer = takeLines(buffer, (chunk) => chunks.push(chunk));
        for (const chunk of chunks) yield chunk;
      }
    } finally {
      clearTimeout(timer);
      if (reader) {
        // A consumer that stopped early, or a stall, releases the connection.
        if (!finished) await reader.cancel().catch(() => undefined);
        reader.releaseLock();
      }
      // Whatever ended the reading early, the request is cancelled at the native side too.
      if (!finished) controller.abort();
    }
  }

  return {
    generateSchedule: () => client.post<AiResult<ScheduleResult>>('/ai/schedule'),
    getTodaySchedule: () => client.get<AiResult<ScheduleResult>>('/ai/schedule/today'),
    parseTask: (userInput: string, currentListId?: string | null) =>
      client.post<AiResult>('/ai/parse', { userInput, currentListId: currentListId ?? undefined }),
    parseTaskStream,
    breakdownTask: (taskId: string) => client.post<AiResult>('/ai/breakdown', { taskId }),
    breakdownByTitle: (title: string, description?: string) => client.post<AiResult>('/ai/breakdown', { title, description }),
    getPreferences: () => client.get<AiResult<AiPreferences>>('/ai/preferences'),
    updatePreferences: (preferences: AiPreferences) => client.put<AiResult<AiPreferences>>('/ai/preferences', preferences),
    chat: (message: string, context: ChatContext) => client.post<AiResult<ChatAnswer>>('/ai/chat', { message, context }),
  };
}

export type AiApi = ReturnType<typeof createAiApi>;

/** Shared, so tests and wrappers may replace its operations; call through the object. */
export const aiApi: AiApi = createAiApi(api);
