// Marks the first animation frame of the visible page after a change: the
// benchmarks read the mark as the moment the change was on screen. A hidden
// window draws no frame, so the mark waits until it is shown.
export function markVisibleFrame(name: string, doc: Document = document): void {
  if (typeof performance === 'undefined') return;
  afterVisibleFrame(() => performance.mark?.(name), doc);
}

/** Runs `run` in the first animation frame of the page once it is visible. */
export function afterVisibleFrame(run: () => void, doc: Document = document): void {
  if (typeof requestAnimationFrame !== 'function') return;
  const whenVisible = () => {
    const onChange = () => {
      if (doc.visibilityState !== 'visible') return;
      doc.removeEventListener('visibilitychange', onChange);
      frame();
    };
    doc.addEventListener('visibilitychange', onChange);
  };
  const frame = () =>
    requestAnimationFrame(() => {
      if (doc.visibilityState === 'visible') run();
      else whenVisible();
    });
  if (doc.visibilityState === 'visible') frame();
  else whenVisible();
}

/**
 * Runs `run` once what was just drawn is on screen: after the first frame of the
 * visible page (its paint not held up by the work), or after `latestMs` should
 * no frame come. Answers the canceller.
 */
export function afterShown(run: () => void, latestMs: number): () => void {
  let pending = true;
  const go = () => {
    if (!pending) return;
    pending = false;
    clearTimeout(latest);
    run();
  };
  const latest = setTimeout(go, latestMs);
  afterVisibleFrame(() => setTimeout(go, 0));
  return () => {
    pending = false;
    clearTimeout(latest);
  };
}
