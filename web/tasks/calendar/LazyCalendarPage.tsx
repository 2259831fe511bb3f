// The calendar as its own chunk, with its own loading boundary so any route
// can show it.
import { lazy, Suspense } from 'react';

const Page = lazy(() => import('./CalendarPage').then((m) => ({ default: m.CalendarPage })));

export function LazyCalendarPage() {
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}
