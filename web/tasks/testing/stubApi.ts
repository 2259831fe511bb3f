import { vi } from 'vitest';
import { rawTaskApi, rawTaskListApi, taskApi, taskListApi } from '../api/taskApi';

type Methods = Record<string, unknown>;
const originalTask = { ...taskApi } as Methods;
const originalList = { ...taskListApi } as Methods;
const originalRawTask = { ...rawTaskApi } as Methods;
const originalRawList = { ...rawTaskListApi } as Methods;

/**
 * Replaces every endpoint operation with a mock that resolves to nothing. The
 * unwrapped endpoints share the same mocks, so a test sees every call in one place.
 */
export function stubEndpoints(): void {
  for (const key of Object.keys(originalTask)) {
    const mock = vi.fn(async () => undefined);
    (taskApi as unknown as Methods)[key] = mock;
    (rawTaskApi as unknown as Methods)[key] = mock;
  }
  for (const key of Object.keys(originalList)) {
    const mock = vi.fn(async () => undefined);
    (taskListApi as unknown as Methods)[key] = mock;
    (rawTaskListApi as unknown as Methods)[key] = mock;
  }
}

export function restoreEndpoints(): void {
  Object.assign(taskApi, originalTask);
  Object.assign(taskListApi, originalList);
  Object.assign(rawTaskApi, originalRawTask);
  Object.assign(rawTaskListApi, originalRawList);
}
