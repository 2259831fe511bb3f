// Every absolute http(s) request of the page goes through the native HTTP client,
// except those to the framework's own IPC address.

export type FetchFn = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

export function requestUrlOf(input: unknown): string {
  if (typeof input === 'string') return input;
  if (typeof Request !== 'undefined' && input instanceof Request) return input.url;
  return String(input);
}

export function shouldRouteNatively(url: string): boolean {
  return (url.startsWith('https://') || url.startsWith('http://')) && !url.includes('ipc.localhost');
}

export function createRoutedFetch(nativeFetch: FetchFn, httpClientFetch: FetchFn): FetchFn {
  return function routedFetch(input, init) {
    return shouldRouteNatively(requestUrlOf(input)) ? httpClientFetch(input, init) : nativeFetch(input, init);
  };
}
