// A stand-in for the native side in tests: records every call and lets a
// test deliver native events to the page's listeners.
import type { NativeIpc } from '@platform';

export interface IpcCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeIpc {
  calls: IpcCall[];
  callsOf(cmd: string): Record<string, unknown>[];
  /** Delivers a native event to every listener of this page. */
  deliver(event: string, payload?: unknown): void;
  listening(event: string): boolean;
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  uninstall(): void;
}

export function installFakeIpc(label = 'main'): FakeIpc {
  const calls: IpcCall[] = [];
  const subscribers = new Map<string, Set<(payload: unknown) => void>>();
  const handlers: FakeIpc['handlers'] = {};
  let nextId = 1;

  const deliver = (event: string, payload: unknown = null) => {
    for (const handler of [...(subscribers.get(event) ?? [])]) handler(payload);
  };

  const ipc: NativeIpc = {
    label,
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (handlers[cmd]) return handlers[cmd](args);
      if (cmd === 'plugin:event|listen') return nextId++;
      if (cmd === 'plugin:event|emit') {
        deliver(String(args.event), args.payload);
        return null;
      }
      if (cmd === 'plugin:deep-link|get_current') return null;
      return null;
    },
    subscribe(event, handler) {
      if (!subscribers.has(event)) subscribers.set(event, new Set());
      subscribers.get(event)!.add(handler);
      return () => subscribers.get(event)?.delete(handler);
    },
  };
  window.__QUILLET_IPC__ = ipc;

  return {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    deliver,
    listening: (event) => (subscribers.get(event)?.size ?? 0) > 0,
    handlers,
    uninstall: () => {
      delete window.__QUILLET_IPC__;
    },
  };
}
