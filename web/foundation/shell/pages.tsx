// Pages of the task screens drawn inside the shell's routes.
export { TaskBoard as KanbanPage } from '../../tasks/board/TaskBoard';
export { StickyNotePage } from '../../windows/sticky/StickyNotePage';
export { QuickCapture } from '../../tasks/capture/QuickCapture';
