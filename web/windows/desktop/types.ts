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
