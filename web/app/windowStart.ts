// The start-up steps every window takes before its first render: the stores
// follow the signed-in account, writes go through the offline queue, the
// desktop flag, the stylesheet, the routed fetch, and the listeners that keep
// the notes' records and follow a sign-out.
import { fetch as nativeHttpFetch } from '@platform';
import { setStickyRecords } from '../foundation/bridge';
import { createRoutedFetch } from '../foundation/routedFetch';
import { injectStylesheet } from '../foundation/styles';
import { installConnectivityWatcher, installOfflineLayer } from '../tasks/offline/offlineQueue';
import { stickyRecordsOf } from '../windows/desktop/desktopStore';
import { installAccountRelease, windowKindOf } from './accountRelease';
import { installAccountStores } from './accountStores';
import { whenWindowStarts } from './preparedEditorStart';
import { setupStickyListeners } from './stickyListeners';

export function startWindow(): void {
  setStickyRecords(stickyRecordsOf());
  installAccountStores({ main: windowKindOf(window.location.hash) === 'main' });
  installOfflineLayer();
  installConnectivityWatcher();

  window.__DESKTOP_APP__ = true;

  injectStylesheet();

  const nativeFetch = window.fetch.bind(window);
  window.fetch = createRoutedFetch(nativeFetch, nativeHttpFetch);

  whenWindowStarts(() => {
    setupStickyListeners().catch((error) => console.error('[main] setupStickyListeners failed:', error));
    installAccountRelease().catch((error) => console.error('[main] installAccountRelease failed:', error));
  });
}
