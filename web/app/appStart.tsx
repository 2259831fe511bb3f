// Start of the main window and the editor's: the whole application.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { HashRouter } from 'react-router-dom';
import { beginSessionCheck } from '../foundation/auth/authStore';
import { followQueue } from '../tasks/offline/offlineQueue';
import { App, ROUTER_FUTURE } from './App';
import { preloadRoute } from './pages';
import { installEditorTaking } from './preparedEditor';
import { windowKindOf } from './accountRelease';
import { startWindow } from './windowStart';

startWindow();
followQueue();
// The main window's bootstrap starts with the session check: it goes out now,
// while the page loads and draws, and the bootstrap takes its answer.
if (windowKindOf(window.location.hash) === 'main') beginSessionCheck();

// The window's own page is loaded before the first render, so it draws at once.
await preloadRoute(window.location.hash);

// Drawn at once: a prepared editor is drawn ahead, waiting for its task.
const root = createRoot(document.getElementById('root')!);
flushSync(() =>
  root.render(
    <HashRouter future={ROUTER_FUTURE}>
      <App />
    </HashRouter>,
  ),
);
installEditorTaking();
