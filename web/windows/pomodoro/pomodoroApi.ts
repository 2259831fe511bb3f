// The service's record of focus periods.
import { api as defaultClient, apiPath, type ApiClient } from '../../foundation/api/client';

export interface PomodoroRecord {
  id: string;
  duration?: number;
  startedAt?: string;
  completedAt?: string | null;
}

export function createPomodoroApi(client: ApiClient) {
  return {
    list: () => client.get<PomodoroRecord[]>('/pomodoros'),
    /** `duration` in seconds. */
    create: (input: { duration: number }) => client.post<PomodoroRecord>('/pomodoros', input),
    complete: (id: string) => client.post<PomodoroRecord>(apiPath`/pomodoros/${id}/complete`),
  };
}

export type PomodoroApi = ReturnType<typeof createPomodoroApi>;

export const pomodoroApi: PomodoroApi = createPomodoroApi(defaultClient);
