// Every window keeps the sticky-note geometry its notes report. Once the
// account signed out, its notes closing are not notes torn off: their records
// stay for the account's next sign-in.
import { listen as platformListen, type NativeEvent, type UnlistenFn } from '@platform';
import { useDesktopStore } from '../windows/desktop/desktopStore';
import { accountReleased } from './accountRelease';

type Listen = <T>(event: string, handler: (e: NativeEvent<T>) => void) => Promise<UnlistenFn>;

interface MovedPayload {
  taskId: string;
  x: number;
  y: number;
}

interface ResizedPayload {
  taskId: string;
  width: number;
  height: number;
}

export async function setupStickyListeners(listen: Listen = platformListen, store = useDesktopStore): Promise<void> {
  await listen<string>('sticky:closed', (e) => {
    if (accountReleased()) return;
    if (typeof e.payload === 'string') store.getState().unstickTask(e.payload);
  });
  await listen<MovedPayload>('sticky:moved', ({ payload }) => {
    if (accountReleased()) return;
    if (payload && typeof payload.taskId === 'string') {
      store.getState().setStickyPosition(payload.taskId, { x: payload.x, y: payload.y });
    }
  });
  await listen<ResizedPayload>('sticky:resized', ({ payload }) => {
    if (accountReleased()) return;
    if (payload && typeof payload.taskId === 'string') {
      store.getState().setStickySize(payload.taskId, { width: payload.width, height: payload.height });
    }
  });
}
