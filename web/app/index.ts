export { App, StickyFallback } from './App';
export { Layout } from './Layout';
export { Sidebar, NavItem, NAV_ITEMS, NAV_FOOTER_ITEMS, ADMIN_NAV_ITEM, isNavItemActive } from './Sidebar';
export { TitleBar, TitleBarButton } from './TitleBar';
export { useOnlineStatus, useNetworkBanner } from './network';
export { guestBootstrap, reopenStickyWindows, runBootstrap } from './bootstrap';
export { handleDeepLinkUrls, parseAuthDeepLink, redactDeepLink } from './deepLink';
export { useAppWiring, isMainRoute, outsideLinkTarget, TOAST_EVENT, OPEN_LOGIN_EVENT } from './useAppWiring';
