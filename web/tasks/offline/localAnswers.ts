// Reads answered from the page's own data because the service could not be
// reached. The task store tells them from fresh data by asking here.
const failures = new WeakMap<object, unknown>();

/** Marks a cached answer with the failure that made it necessary. */
export function markLocalRead<T extends object>(answer: T, failure: unknown): T {
  failures.set(answer, failure);
  return answer;
}

/** The failure behind a cached answer, or undefined for an answer from the service. */
export function localReadFailure(answer: unknown): unknown {
  return typeof answer === 'object' && answer !== null ? failures.get(answer) : undefined;
}
