export { AdminPage, ADMIN_TABS } from './AdminPage';
export { AdminStatsTab } from './AdminStatsTab';
export { AdminUsersTab } from './AdminUsersTab';
export { AdminLegalTab } from './AdminLegalTab';
export { AdminProvidersTab, LlmProviderSettings, SpeechProviderSettings } from './AdminProvidersTab';
export { adminApi, ADMIN_USERS_PAGE_SIZE } from './adminApi';
export { nextVersion } from './version';
export { LLM_PROVIDER_BASE_URLS, SPEECH_PROVIDER_BASE_URLS } from './providers';
