export interface StickyPosition {
  x: number;
  y: number;
}

export interface StickySize {
  width: number;
  height: number;
}

export interface StickyNoteSettings {
  color: string;
  alwaysOnTop: boolean;
  position?: StickyPosition;
  size?: StickySize;
}

export type PendingMethod = 'POST' | 'PATCH' | 'DELETE';

export interface PendingOperation {
  method: PendingMethod;
  path: string;
  body?: unknown;
  id: string;
  retryCount: number;
  createdAt: number;
  /** The local id of the record a queued create made; replaced by the service's id on replay. */
  localId?: string;
}
