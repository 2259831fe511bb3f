import { vi } from 'vitest';
import { taskApi, taskListApi } from '../api/taskApi';

type Methods = Record<string, unknown>;
const originalTask = { ...taskApi } as Methods;
const originalList = { ...taskListApi } as Methods;

/** Replaces every endpoint operation with a mock that resolves to nothing. */
export function stubEndpoints(): void {
  for (const key of Object.keys(originalTask)) (taskApi as unknown as Methods)[key] = vi.fn(async () => undefined);
  for (const key of Object.keys(originalList)) (taskListApi as unknown as Methods)[key] = vi.fn(async () => undefined);
}

export function restoreEndpoints(): void {
  Object.assign(taskApi, originalTask);
  Object.assign(taskListApi, originalList);
}
