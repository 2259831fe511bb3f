// The bridge object the native side injects into every page before the
// page's own scripts run.
export interface NativeIpc {
  /** Label of the window that runs this page, as the native side names it. */
  readonly label: string;
  /** Calls a native command or a "plugin:<service>|<op>" operation. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a local handler for a native event; returns its remover. */
  subscribe(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __QUILLET_IPC__?: NativeIpc;
  }
}

export function nativeIpc(): NativeIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUILLET_IPC__;
}

export function isDesktop(): boolean {
  return nativeIpc() !== undefined;
}

function requireIpc(): NativeIpc {
  const ipc = nativeIpc();
  if (!ipc) throw new Error('native bridge unavailable');
  return ipc;
}

/** Error texts from the native side arrive as strings or Error objects. */
function asError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new Error(typeof e === 'string' ? e : JSON.stringify(e));
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await requireIpc().invoke(cmd, args)) as T;
  } catch (e) {
    throw asError(e);
  }
}
