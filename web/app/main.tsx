// Page start-up, the same in every window.
import { setStickyRecords } from '../foundation/bridge';
import { fetch as nativeHttpFetch } from '@platform';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { HashRouter } from 'react-router-dom';
import { installErrorHandlers } from '../foundation/api/errors';
import { createRoutedFetch } from '../foundation/routedFetch';
import { App, ROUTER_FUTURE } from './App';
import { preloadRoute } from './pages';
import { setupStickyListeners } from './stickyListeners';
import { installAccountRelease, windowKindOf } from './accountRelease';
import { installAccountStores } from './accountStores';
import { installNoteTaking, isPreparedNote } from './preparedNote';
import { editorTaken } from './preparedEditor';
import { stickyRecordsOf } from '../windows/desktop/desktopStore';
import { injectStylesheet } from '../foundation/styles';
import { followQueue, installConnectivityWatcher, installOfflineLayer } from '../tasks/offline/offlineQueue';
import { noteScopeOf } from '../tasks/store/taskStore';

installErrorHandlers();
// A prepared editor starts here once it is given its task.
await editorTaken();
setStickyRecords(stickyRecordsOf());
installAccountStores({ main: windowKindOf(window.location.hash) === 'main' });
installOfflineLayer();
installConnectivityWatcher();
if (noteScopeOf(window.location.hash) === null) followQueue();

window.__DESKTOP_APP__ = true;

injectStylesheet();

const nativeFetch = window.fetch.bind(window);
window.fetch = createRoutedFetch(nativeFetch, nativeHttpFetch);

setupStickyListeners().catch((error) => console.error('[main] setupStickyListeners failed:', error));
installAccountRelease().catch((error) => console.error('[main] installAccountRelease failed:', error));

// The window's own page is loaded before the first render, so it draws at once.
await preloadRoute(window.location.hash);

// Drawn at once: a prepared editor's first frame shows the form.
const root = createRoot(document.getElementById('root')!);
flushSync(() =>
  root.render(
    <HashRouter future={ROUTER_FUTURE}>
      <App />
    </HashRouter>,
  ),
);

if (isPreparedNote(window.location.hash)) installNoteTaking();
