import { useEffect, useState } from 'react';
import { addLocalDays, toDate } from './buckets';

/** The current local day's midnight (ms); changes at midnight so the screens follow the calendar. */
export function useToday(): number {
  const [today, setToday] = useState(() => toDate(new Date()).getTime());
  useEffect(() => {
    const next = addLocalDays(new Date(today), 1).getTime();
    const timer = setTimeout(() => setToday(toDate(new Date()).getTime()), Math.max(1000, next - Date.now() + 1000));
    return () => clearTimeout(timer);
  }, [today]);
  return today;
}
