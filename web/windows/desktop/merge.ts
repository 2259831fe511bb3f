// Three-way merge of the sticky-note records, so that a window saving its copy
// keeps what other windows wrote since it last read the entry.
import { deepEqual, type EntryPart } from '../../foundation/storage';
import { DESKTOP_STORE_KEY } from '../../foundation/storage';
import type { StickyNoteSettings } from './types';

export interface DesktopSaved {
  stickyNotes: Record<string, StickyNoteSettings>;
}

const has = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** The fields of one record that `mine` changed against `base`, laid over `theirs`. */
function mergeRecord(
  base: StickyNoteSettings | undefined,
  mine: StickyNoteSettings,
  theirs: StickyNoteSettings,
): StickyNoteSettings {
  const result: Record<string, unknown> = { ...theirs };
  const before = (base ?? {}) as Record<string, unknown>;
  const now = mine as unknown as Record<string, unknown>;
  for (const field of new Set([...Object.keys(before), ...Object.keys(now)])) {
    if (deepEqual(before[field], now[field])) continue;
    if (has(now, field)) result[field] = now[field];
    else delete result[field];
  }
  return result as unknown as StickyNoteSettings;
}

/**
 * Applies the changes of `mine` against `base` on top of `theirs`, field by
 * field, so one window's colour and another's position both survive.
 */
export function mergeStickyNotes(
  base: Record<string, StickyNoteSettings>,
  mine: Record<string, StickyNoteSettings>,
  theirs: Record<string, StickyNoteSettings>,
): Record<string, StickyNoteSettings> {
  const result: Record<string, StickyNoteSettings> = { ...theirs };
  const ids = new Set([...Object.keys(base), ...Object.keys(mine)]);
  for (const id of ids) {
    const inBase = has(base, id);
    const inMine = has(mine, id);
    if (inMine && (!inBase || !deepEqual(base[id], mine[id]))) {
      const record = has(theirs, id) ? mergeRecord(inBase ? base[id] : undefined, mine[id], theirs[id]) : mine[id];
      Object.defineProperty(result, id, { value: record, enumerable: true, writable: true, configurable: true });
    } else if (inBase && !inMine) {
      delete result[id];
    }
  }
  return result;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The sticky-note records' part of the shared entry. */
export const stickyNotesPart: EntryPart<DesktopSaved> = {
  key: DESKTOP_STORE_KEY,
  fields: ['stickyNotes'],
  empty: () => ({ stickyNotes: {} }),
  read(state) {
    const saved: DesktopSaved = { stickyNotes: {} };
    if (!state || !isPlainObject(state.stickyNotes)) return saved;
    for (const [id, record] of Object.entries(state.stickyNotes)) {
      if (isPlainObject(record)) {
        Object.defineProperty(saved.stickyNotes, id, {
          value: record as unknown as StickyNoteSettings,
          enumerable: true,
          writable: true,
          configurable: true,
        });
      }
    }
    return saved;
  },
  merge: (base, mine, theirs) => ({ stickyNotes: mergeStickyNotes(base.stickyNotes, mine.stickyNotes, theirs.stickyNotes) }),
  damaged: (state) => state.stickyNotes !== undefined && !isPlainObject(state.stickyNotes),
};
