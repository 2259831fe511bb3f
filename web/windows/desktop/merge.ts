// Three-way merge of the desktop store's saved fields, so that a window saving
// its copy keeps what other windows wrote since it last read the entry.
import type { PendingOperation, StickyNoteSettings } from './types';

export interface DesktopSaved {
  stickyNotes: Record<string, StickyNoteSettings>;
  pendingOperations: PendingOperation[];
}

export function emptySaved(): DesktopSaved {
  return { stickyNotes: {}, pendingOperations: [] };
}

export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => deepEqual(v, bb[i]));
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every(
    (k) => Object.prototype.hasOwnProperty.call(b, k) && deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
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

/** Same per entry id for the offline queue; order: theirs first, then entries new in mine. */
export function mergePendingOperations(
  base: PendingOperation[],
  mine: PendingOperation[],
  theirs: PendingOperation[],
): PendingOperation[] {
  const baseById = new Map(base.map((op) => [op.id, op]));
  const mineById = new Map(mine.map((op) => [op.id, op]));
  const result: PendingOperation[] = [];
  const seen = new Set<string>();
  for (const op of theirs) {
    seen.add(op.id);
    const before = baseById.get(op.id);
    const now = mineById.get(op.id);
    if (before && !now) continue; // removed here
    if (now && (!before || !deepEqual(before, now))) result.push(now);
    else result.push(op);
  }
  for (const op of mine) {
    if (seen.has(op.id)) continue;
    // Present in base but gone from theirs: another window finished it.
    if (baseById.has(op.id)) continue;
    result.push(op);
  }
  return result;
}

export function mergeSaved(base: DesktopSaved, mine: DesktopSaved, theirs: DesktopSaved): DesktopSaved {
  return {
    stickyNotes: mergeStickyNotes(base.stickyNotes, mine.stickyNotes, theirs.stickyNotes),
    pendingOperations: mergePendingOperations(base.pendingOperations, mine.pendingOperations, theirs.pendingOperations),
  };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Keeps only well-formed parts of a stored value. */
export function normalizeSaved(state: Record<string, unknown> | null): DesktopSaved {
  const saved = emptySaved();
  if (!state) return saved;
  if (isPlainObject(state.stickyNotes)) {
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
  }
  if (Array.isArray(state.pendingOperations)) {
    saved.pendingOperations = state.pendingOperations.filter(
      (op): op is PendingOperation => isPlainObject(op) && typeof op.id === 'string',
    );
  }
  return saved;
}
