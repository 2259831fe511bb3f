// The calendar as its own chunk, with its own loading boundary so any route
// can show it.
import { lazy, Suspense, useState, type ComponentType } from 'react';
import { whenQuiet } from '../../foundation/whenQuiet';

let loaded: ComponentType | null = null;
const load = () =>
  import('./CalendarPage').then((m) => {
    loaded = m.CalendarPage;
    return m;
  });
const Lazy = lazy(() => load().then((m) => ({ default: m.CalendarPage })));

export function LazyCalendarPage() {
  // Code already loaded draws in this render, not after a round through the lazy boundary.
  const [Page] = useState<ComponentType>(() => loaded ?? Lazy);
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

/**
 * Loads the calendar's code once the thread is free (or two seconds later at
 * most) and keeps the month of today computed from the tasks, so the first
 * show draws at once. Answers a function that cancels it if it has not
 * started.
 */
export function prepareCalendar(): () => void {
  return whenQuiet(() => {
    load()
      .then((m) => m.prepareMonth(whenQuiet))
      .catch(() => undefined);
  }, 2000);
}
