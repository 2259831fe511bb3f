// Work put off until the page's thread is free. Every window of the program
// shares that one thread, so their work shows here as timers firing late.

const POLL_MS = 100;
const LATE_MS = 25;
const QUIET_POLLS = 3;

/**
 * Runs `run` once timers polled every 100 ms have fired on time three times
 * in a row (`run(true)`), or after `longest` ms at the latest (`run(false)`).
 * Answers a function that cancels it.
 */
export function whenQuiet(run: (quiet: boolean) => void, longest = 1000): () => void {
  const start = Date.now();
  let expected = start + POLL_MS;
  let quiet = 0;
  const poll = () => {
    const now = Date.now();
    quiet = now - expected < LATE_MS ? quiet + 1 : 0;
    if (quiet >= QUIET_POLLS || now - start >= longest) {
      run(quiet >= QUIET_POLLS);
      return;
    }
    expected = now + POLL_MS;
    timer = setTimeout(poll, POLL_MS);
  };
  let timer = setTimeout(poll, POLL_MS);
  return () => clearTimeout(timer);
}
