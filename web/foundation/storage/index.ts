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
