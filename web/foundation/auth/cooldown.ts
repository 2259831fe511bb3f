// The wait before another e-mail code may be requested.
import { useCallback, useEffect, useState } from 'react';

export const DEFAULT_CODE_COOLDOWN = 60;

/** Seconds to wait from a send-code answer; a missing or unreadable figure counts as 60. */
export function cooldownOf(answer: unknown): number {
  const value = typeof answer === 'object' && answer !== null ? (answer as { cooldown?: unknown }).cooldown : undefined;
  const seconds = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(seconds) || seconds < 0) return DEFAULT_CODE_COOLDOWN;
  return Math.min(Math.ceil(seconds), 3600);
}

/** Counts down by one every second until 0. */
export function useCooldown(): [number, (seconds: number) => void] {
  const [left, setLeft] = useState(0);
  const running = left > 0;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setLeft((n) => (n > 1 ? n - 1 : 0)), 1000);
    return () => clearInterval(timer);
  }, [running]);
  const start = useCallback((seconds: number) => setLeft(Math.max(0, Math.floor(seconds))), []);
  return [left, start];
}

/** Keeps only digits, at most six. */
export function codeInput(value: string): string {
  return value.replace(/\D/g, '').slice(0, 6);
}
