// Pages of the task screens drawn inside the shell's routes. Each is its
// own chunk, so the main window and the editor's load only the page they
// show (a sticky note starts apart, in noteStart). The start of a window loads the chunk of its
// own route before the first render (`preloadRoute`), so its page draws in
// that render instead of after a second load.
import { createElement, lazy, useState, type ComponentType } from 'react';

export type PreloadablePage = (() => JSX.Element) & { preload(): Promise<void> };

export function preloadable(load: () => Promise<ComponentType>): PreloadablePage {
  let loaded: ComponentType | null = null;
  let loading: Promise<void> | null = null;
  const preload = () =>
    (loading ??= load().then(
      (component) => {
        loaded = component;
      },
      (error: unknown) => {
        loading = null;
        throw error;
      },
    ));
  const Lazy = lazy(() => preload().then(() => ({ default: loaded! })));
  // Chosen once per mount, so a page drawn through the lazy path is never
  // swapped (and remounted) when the load completes.
  const Page = () => {
    const [component] = useState<ComponentType>(() => loaded ?? Lazy);
    return createElement(component);
  };
  return Object.assign(Page, { preload });
}

export const KanbanPage = preloadable(() => import('./BoardPage').then((m) => m.BoardPage));
export const QuickCapture = preloadable(() => import('../tasks/capture/QuickCapture').then((m) => m.QuickCapture));
export const TaskModalPage = preloadable(() => import('../tasks/editor/TaskModalPage').then((m) => m.TaskModalPage));

/** Loads the chunks the window of `hash` draws first; a failure is left to the page's own load. */
export function preloadRoute(hash: string): Promise<unknown> {
  const path = hash.replace(/^#/, '').split('?')[0] || '/';
  const pages: PreloadablePage[] =
    path === '/' ? [KanbanPage, QuickCapture] : path === '/task-modal' ? [TaskModalPage] : [QuickCapture];
  return Promise.all(pages.map((p) => p.preload())).catch(() => undefined);
}
