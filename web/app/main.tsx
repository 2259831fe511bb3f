// Page start-up, the same in every window.
import { setStickyRecords } from '../foundation/bridge';
import { fetch as nativeHttpFetch } from '@platform';
import { createRoot } from 'react-dom/client';
import { HashRouter } from 'react-router-dom';
import { installErrorHandlers } from '../foundation/api/errors';
import { createRoutedFetch } from '../foundation/routedFetch';
import { App, ROUTER_FUTURE } from './App';
import { preloadRoute } from './pages';
import { setupStickyListeners } from './stickyListeners';
import { installAccountRelease, windowKindOf } from './accountRelease';
import { installAccountStores } from './accountStores';
import { installNoteTaking, isPreparedNote } from './preparedNote';
import { stickyRecordsOf } from '../windows/desktop/desktopStore';
import { injectStylesheet } from '../foundation/styles';
import { followQueue, installConnectivityWatcher, installOfflineLayer } from '../tasks/offline/offlineQueue';
import { noteScopeOf } from '../tasks/store/taskStore';

installErrorHandlers();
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

createRoot(document.getElementById('root')!).render(
  <HashRouter future={ROUTER_FUTURE}>
    <App />
  </HashRouter>,
);

if (isPreparedNote(window.location.hash)) installNoteTaking();
