import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createDesktopStore, DEFAULT_STICKY_NOTE, DESKTOP_STORE_KEY, stickyRecordsOf, type DesktopState } from './desktopStore';

type W = DesktopState;

const stored = () => JSON.parse(localStorage.getItem(DESKTOP_STORE_KEY)!);
const newWindow = () => createDesktopStore({ listenToOtherWindows: false });

beforeEach(() => localStorage.clear());

describe('sticky-note actions', () => {
  it('stickTask keeps an existing record untouched', () => {
    const s = newWindow();
    s.getState().setStickyColor('t1', '#DCFCE7');
    s.getState().setStickyPosition('t1', { x: 10, y: -20 });
    s.getState().setStickySize('t1', { width: 300, height: 220 });
    const before = s.getState().stickyNotes.t1;
    s.getState().stickTask('t1');
    expect(s.getState().stickyNotes.t1).toBe(before);
    expect(before).toEqual({ color: '#DCFCE7', alwaysOnTop: true, position: { x: 10, y: -20 }, size: { width: 300, height: 220 } });
  });

  it.each([
    ['setStickyColor', (s: ReturnType<typeof newWindow>) => s.getState().setStickyColor('t', '#FFF'), { color: '#FFF', alwaysOnTop: true }],
    ['setStickyAlwaysOnTop', (s: ReturnType<typeof newWindow>) => s.getState().setStickyAlwaysOnTop('t', false), { color: '#FEF9C3', alwaysOnTop: false }],
    ['setStickyPosition', (s: ReturnType<typeof newWindow>) => s.getState().setStickyPosition('t', { x: 1.5, y: 2 }), { ...DEFAULT_STICKY_NOTE, position: { x: 1.5, y: 2 } }],
    ['setStickySize', (s: ReturnType<typeof newWindow>) => s.getState().setStickySize('t', { width: 280, height: 200 }), { ...DEFAULT_STICKY_NOTE, size: { width: 280, height: 200 } }],
  ])('%s on an unpinned task creates the record from the defaults', (_name, act, expected) => {
    const s = newWindow();
    act(s);
    expect(s.getState().isStuck('t')).toBe(true);
    expect(s.getState().stickyNotes.t).toEqual(expected);
  });

  it.each([
    ['the same place', (s: ReturnType<typeof newWindow>) => s.getState().setStickyPosition('t', { x: 10, y: 20 }), false],
    ['the same size', (s: ReturnType<typeof newWindow>) => s.getState().setStickySize('t', { width: 300, height: 220 }), false],
    ['the same colour', (s: ReturnType<typeof newWindow>) => s.getState().setStickyColor('t', '#DCFCE7'), false],
    ['another place', (s: ReturnType<typeof newWindow>) => s.getState().setStickyPosition('t', { x: 10, y: 21 }), true],
    ['another size', (s: ReturnType<typeof newWindow>) => s.getState().setStickySize('t', { width: 301, height: 220 }), true],
    ['on top again', (s: ReturnType<typeof newWindow>) => s.getState().setStickyAlwaysOnTop('t', true), false],
  ])('a record told %s is written only when it changes', (_case, act, written) => {
    const s = newWindow();
    s.getState().setStickyColor('t', '#DCFCE7');
    s.getState().setStickyPosition('t', { x: 10, y: 20 });
    s.getState().setStickySize('t', { width: 300, height: 220 });
    const before = s.getState().stickyNotes;
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    act(s);
    expect(s.getState().stickyNotes !== before).toBe(written);
    expect(setItem.mock.calls.some(([key]) => key === DESKTOP_STORE_KEY)).toBe(written);
    setItem.mockRestore();
  });

  it('toggleSticky pins with defaults, then unpins and forgets the geometry', () => {
    const s = newWindow();
    expect(s.getState().toggleSticky('t')).toBe(true);
    s.getState().setStickyPosition('t', { x: 5, y: 5 });
    expect(s.getState().toggleSticky('t')).toBe(false);
    expect(s.getState().isStuck('t')).toBe(false);
    expect(s.getState().toggleSticky('t')).toBe(true);
    expect(s.getState().stickyNotes.t).toEqual(DEFAULT_STICKY_NOTE);
  });

  it('unstickTask of an unknown id leaves the map as it was; records are never changed in place', () => {
    const s = newWindow();
    s.getState().stickTask('a');
    const map = s.getState().stickyNotes;
    s.getState().unstickTask('nope');
    expect(s.getState().stickyNotes).toBe(map);
    s.getState().setStickyColor('a', '#000000');
    expect(map.a).toEqual(DEFAULT_STICKY_NOTE);
    expect(s.getState().isStuck('constructor')).toBe(false);
  });


  it('restores the saved fields and nothing else; a damaged entry is ignored', () => {
    localStorage.setItem(
      DESKTOP_STORE_KEY,
      JSON.stringify({ state: { stickyNotes: { a: { color: '#fff', alwaysOnTop: false } }, pendingOperations: [], isOffline: true }, version: 0 }),
    );
    const s = newWindow();
    expect(s.getState().stickyNotes).toEqual({ a: { color: '#fff', alwaysOnTop: false } });

    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    localStorage.setItem(DESKTOP_STORE_KEY, JSON.stringify({ state: { stickyNotes: { a: {} } }, version: 1 }));
    expect(newWindow().getState().stickyNotes).toEqual({});
  });
});

describe('the bridge records', () => {
  it('announce pins and tear-offs, not moves or resizes', () => {
    const s = newWindow();
    const records = stickyRecordsOf(s);
    const heard = vi.fn();
    const stop = records.subscribe!(heard);
    s.getState().stickTask('b');
    s.getState().setStickyPosition('b', { x: 10, y: 20 });
    s.getState().setStickySize('b', { width: 300, height: 200 });
    expect(heard).toHaveBeenCalledTimes(1);
    s.getState().unstickTask('b');
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
    s.getState().stickTask('c');
    expect(heard).toHaveBeenCalledTimes(2);
  });
});

describe('several windows', () => {

  it('a save from an older copy keeps what another window wrote', () => {
    const main = newWindow();
    const note = newWindow(); // loaded before main pinned anything
    main.getState().stickTask('t1');
    note.getState().setStickyColor('t2', '#DCFCE7');
    expect(Object.keys(stored().state.stickyNotes).sort()).toEqual(['t1', 't2']);
    // main saves again: t2 from the note survives, and main takes it up
    main.getState().setStickyPosition('t1', { x: 3, y: 4 });
    expect(stored().state.stickyNotes.t2.color).toBe('#DCFCE7');
    expect(main.getState().stickyNotes.t2.color).toBe('#DCFCE7');
    expect(note.getState().stickyNotes.t1).toEqual({ ...DEFAULT_STICKY_NOTE }); // after its own save
  });

  it('a deletion made in one window is not undone by another window saving', () => {
    const a = newWindow();
    a.getState().stickTask('t1');
    a.getState().stickTask('t2');
    const b = newWindow(); // sees t1 and t2
    a.getState().unstickTask('t2');
    b.getState().setStickySize('t1', { width: 300, height: 250 });
    expect(Object.keys(stored().state.stickyNotes)).toEqual(['t1']);
    expect(b.getState().isStuck('t2')).toBe(false);
    expect(stored().state.stickyNotes.t1.size).toEqual({ width: 300, height: 250 });
  });

  it.each([
    ['colour here, pin state there', (w: W) => w.setStickyColor('t', '#111111'), (w: W) => w.setStickyAlwaysOnTop('t', false),
      { color: '#111111', alwaysOnTop: false }],
    ['colour here, position there', (w: W) => w.setStickyColor('t', '#111111'), (w: W) => w.setStickyPosition('t', { x: 5, y: 6 }),
      { color: '#111111', alwaysOnTop: true, position: { x: 5, y: 6 } }],
    ['size here, position there', (w: W) => w.setStickySize('t', { width: 300, height: 220 }), (w: W) => w.setStickyPosition('t', { x: 5, y: 6 }),
      { color: '#FEF9C3', alwaysOnTop: true, size: { width: 300, height: 220 }, position: { x: 5, y: 6 } }],
    ['the same field in both: the later wins', (w: W) => w.setStickyColor('t', '#111111'), (w: W) => w.setStickyColor('t', '#222222'),
      { color: '#222222', alwaysOnTop: true }],
  ] as [string, (w: W) => void, (w: W) => void, object][])('one record changed in two windows merges per field: %s', (_case, first, second, expected) => {
    const a = newWindow();
    a.getState().stickTask('t');
    const b = newWindow();
    first(a.getState());
    second(b.getState());
    expect(stored().state.stickyNotes.t).toEqual(expected);
    expect(b.getState().stickyNotes.t).toEqual(expected);
    // a saving again (another note's record) does not undo b's field either
    a.getState().stickTask('other');
    expect(stored().state.stickyNotes.t).toEqual(expected);
    expect(a.getState().stickyNotes.t).toEqual(expected);
  });


  it('takes up another window\'s write when told the entry changed', () => {
    const a = createDesktopStore();
    const b = newWindow();
    b.getState().setStickyPosition('t9', { x: 40, y: 50 });
    expect(a.getState().isStuck('t9')).toBe(false);
    window.dispatchEvent(new StorageEvent('storage', { key: DESKTOP_STORE_KEY, newValue: localStorage.getItem(DESKTOP_STORE_KEY) }));
    expect(a.getState().stickyNotes.t9.position).toEqual({ x: 40, y: 50 });
  });
});
