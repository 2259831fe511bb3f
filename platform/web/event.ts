import { invoke, nativeIpc } from './ipc';

export interface NativeEvent<T> {
  event: string;
  payload: T;
}
export type UnlistenFn = () => void;

/** Listens for an event from any window. Resolves once registered. */
export async function listen<T>(event: string, handler: (e: NativeEvent<T>) => void): Promise<UnlistenFn> {
  // Subscribe first so that nothing sent while the call is answered is lost.
  const ipc = nativeIpc();
  if (!ipc) throw new Error('native bridge unavailable');
  const remove = ipc.subscribe(event, (payload) => handler({ event, payload: payload as T }));
  let id: number;
  try {
    id = await invoke<number>('plugin:event|listen', { event });
  } catch (e) {
    remove();
    throw e;
  }
  return () => {
    remove();
    void invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
  };
}

/** Sends an event to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}
