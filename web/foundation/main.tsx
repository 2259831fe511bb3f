// Page start-up, the same in every window.
import './bridge';
import { fetch as nativeHttpFetch } from '@platform';
import { createRoot } from 'react-dom/client';
import { HashRouter } from 'react-router-dom';
import { installErrorHandlers } from './api/errors';
import { createRoutedFetch } from './routedFetch';
import { App, ROUTER_FUTURE } from './shell/App';
import { setupStickyListeners } from './stickyListeners';
import { injectStylesheet } from './styles';

installErrorHandlers();

window.__DESKTOP_APP__ = true;

injectStylesheet();

const nativeFetch = window.fetch.bind(window);
window.fetch = createRoutedFetch(nativeFetch, nativeHttpFetch);

setupStickyListeners().catch((error) => console.error('[main] setupStickyListeners failed:', error));

createRoot(document.getElementById('root')!).render(
  <HashRouter future={ROUTER_FUTURE}>
    <App />
  </HashRouter>,
);
