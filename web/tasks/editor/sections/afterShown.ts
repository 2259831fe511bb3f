import { afterShown as afterShownWithin } from '../../../foundation/frameMark';

const LATEST_MS = 1000;

/** Runs `run` once the form just drawn is on screen (a second at most). Answers the canceller. */
export function afterShown(run: () => void): () => void {
  return afterShownWithin(run, LATEST_MS);
}
