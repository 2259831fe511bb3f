// Start of the main window and the editor's: the whole application.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { HashRouter } from 'react-router-dom';
import { followQueue } from '../tasks/offline/offlineQueue';
import { App, ROUTER_FUTURE } from './App';
import { preloadRoute } from './pages';
import { installEditorTaking } from './preparedEditor';
import { startWindow } from './windowStart';

startWindow();
followQueue();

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
