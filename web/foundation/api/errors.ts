// The two failures of a service call, and the page's error reporting.

export class ApiError extends Error {
  readonly code: number | undefined;
  readonly status: number;

  constructor(message: string, code: number | undefined, status: number) {
    super(message);
    this.name = 'ApiError';
    this.code = code;
    this.status = status;
  }
}

export function isApiError(error: unknown): error is ApiError {
  return error instanceof Error && error.name === 'ApiError';
}

function ownPropertiesJson(error: Error): string | null {
  const props: Record<string, unknown> = {};
  for (const name of Object.getOwnPropertyNames(error)) {
    props[name] = (error as unknown as Record<string, unknown>)[name];
  }
  const names = Object.keys(props);
  if (names.length === 0) return null;
  if (names.length === 1 && names[0] === 'message' && props.message === '') return null;
  try {
    return JSON.stringify(props);
  } catch (e) {
    console.error('[ApiClient] formatFetchError JSON stringify failed:', e);
    return null;
  }
}

/** Builds the network error: "Network error: <detail> (<address>)". */
export function formatFetchError(failure: unknown, address: string): Error {
  let detail: string;
  if (failure instanceof Error) {
    detail = failure.message || failure.name || 'Unknown error';
    const raw = ownPropertiesJson(failure);
    if (raw !== null) detail += ` | raw=${raw}`;
  } else if (typeof failure === 'string') {
    detail = failure;
  } else {
    try {
      detail = JSON.stringify(failure) ?? String(failure);
    } catch {
      detail = String(failure);
    }
  }
  return new Error(`Network error: ${detail} (${address})`);
}

export interface ErrorContext {
  type: string;
  [detail: string]: unknown;
}

export function trackError(error: unknown, context: ErrorContext): void {
  const message = error instanceof Error ? error.message : String(error);
  console.error('[trackError]', message, context);
}

let handlersInstalled = false;

export function installErrorHandlers(): void {
  if (typeof window === 'undefined' || handlersInstalled) return;
  handlersInstalled = true;
  window.addEventListener('error', (event: ErrorEvent) => {
    const error = event.error ?? new Error(event.message);
    trackError(error, {
      type: 'window.error',
      filename: event.filename,
      lineno: event.lineno,
      colno: event.colno,
    });
  });
  window.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    const reason = event.reason;
    const error = reason instanceof Error ? reason : new Error(String(reason));
    trackError(error, { type: 'unhandledrejection' });
  });
}
