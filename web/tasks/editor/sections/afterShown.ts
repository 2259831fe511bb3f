import { afterVisibleFrame } from '../../../foundation/frameMark';

const LATEST_MS = 1000;

/**
 * Runs `run` once the form just drawn is on screen: after the first frame of
 * the visible page (its paint not held up by the work), or a moment later
 * should no frame come. Answers the canceller.
 */
export function afterShown(run: () => void): () => void {
  let pending = true;
  const go = () => {
    if (!pending) return;
    pending = false;
    clearTimeout(latest);
    run();
  };
  const latest = setTimeout(go, LATEST_MS);
  afterVisibleFrame(() => setTimeout(go, 0));
  return () => {
    pending = false;
    clearTimeout(latest);
  };
}
