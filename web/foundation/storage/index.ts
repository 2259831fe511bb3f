export { Storage, AsyncStorage, createStorage } from './storage';
export { getDeviceId, DEVICE_ID_KEY } from './deviceId';
export {
  PERSIST_VERSION,
  createPersistJSONStorage,
  localTextStore,
  mergeSavedFields,
  parsePersistedEntry,
  persistedOptions,
} from './persisted';
export type { TextStore } from './persisted';
export {
  createSharedEntry,
  deepEqual,
  DESKTOP_STORE_KEY,
  listenToEntry,
  noticeStorageProblem,
  rebindStore,
  STORAGE_FULL_MESSAGE,
  STORAGE_NOTICE_EVENT,
  STORAGE_WRITE_MESSAGE,
  takeStorageNotices,
  UNREADABLE_ENTRY_MESSAGE,
} from './sharedEntry';
export type { EntryPart, SharedEntry } from './sharedEntry';
export { accountKey, accountOfKey } from './account';
export {
  STORAGE_ERROR_EVENT,
  checkStorage,
  dismissStorageStartNotice,
  storageStartNotice,
  takeStorageStartNotice,
  setStorageProblem,
  storageProblem,
  subscribeStorageProblem,
} from './storageHealth';
