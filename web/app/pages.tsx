// Pages of the task screens drawn inside the shell's routes. Each is its
// own chunk, so a sticky note's window never loads the board and the main
// window never loads the note.
import { lazy } from 'react';

export const KanbanPage = lazy(() => import('../tasks/board/TaskBoard').then((m) => ({ default: m.TaskBoard })));
export const StickyNotePage = lazy(() =>
  import('../windows/sticky/StickyNotePage').then((m) => ({ default: m.StickyNotePage })),
);
export const QuickCapture = lazy(() =>
  import('../tasks/capture/QuickCapture').then((m) => ({ default: m.QuickCapture })),
);
