// Sign-out in every window: the window that signs out tells the others, and
// each lets go of the account. Its notes and the editor close (the notes'
// records stay with the account, which gets them back at its next sign-in),
// and nothing of the account stays on screen or is written for it.
import { emit as platformEmit, invoke, listen as platformListen, type NativeEvent, type UnlistenFn } from '@platform';
import { ACCOUNT_RELEASED_EVENT, onSignOut, type AccountReleasedPayload } from '../foundation/auth/signOut';
import { noteAddressOf } from '../tasks/store/taskStore';
import { useDesktopStore } from '../windows/desktop/desktopStore';

type Listen = <T>(event: string, handler: (e: NativeEvent<T>) => void) => Promise<UnlistenFn>;
type Emit = (event: string, payload: unknown) => Promise<unknown>;

let released = false;
let dropAccountData: () => void = () => undefined;

/** Whether this window has let go of its account (a sign-out is under way). */
export function accountReleased(): boolean {
  return released;
}

/** How this window drops the account's data from its stores (set by start-up). */
export function setAccountDataDropper(drop: () => void): void {
  dropAccountData = drop;
}

type WindowKind = 'main' | 'note' | 'prepared-note' | 'editor';

export function windowKindOf(hash: string): WindowKind {
  const note = noteAddressOf(hash);
  if (note) return note.get('taskId') ? 'note' : 'prepared-note';
  return /^#\/task-modal(?:[?/]|$)/.test(hash) ? 'editor' : 'main';
}

function bridge() {
  return typeof window !== 'undefined' ? window.electronAPI : undefined;
}

/** Closes a note's window but keeps its record, so the note comes back with its account. */
function releaseNote(taskId: string): Promise<unknown> {
  return invoke('close_sticky_window', { taskId }).catch(() => undefined);
}

/** This window lets go of the account; `signing` is the window whose sign-out it is. */
export function releaseWindow(signing = false): void {
  const kind = windowKindOf(window.location.hash);
  if (released) return;
  released = true;
  try {
    dropAccountData();
  } catch (error) {
    console.error('[App] dropping the account data failed:', error);
  }
  // A note prepared ahead stays, hidden, for the next account's task.
  if (signing || kind === 'prepared-note') return;
  if (kind === 'note') {
    const taskId = noteAddressOf(window.location.hash)?.get('taskId');
    if (taskId) void releaseNote(taskId);
  } else if (kind === 'editor') {
    bridge()?.closeTaskModalWindow().catch(() => undefined);
  } else {
    // Another window signed out: start again as whoever is signed in now.
    window.location.reload();
  }
}

/**
 * The sign-out of this window: every window hears of it before any note
 * closes, so none takes the closes for notes torn off; then the account's
 * notes and the editor close.
 */
export async function signOutEverywhere(accountId: string | null, emit: Emit = platformEmit): Promise<void> {
  const notes = Object.keys(useDesktopStore.getState().stickyNotes);
  releaseWindow(true);
  await emit(ACCOUNT_RELEASED_EVENT, { accountId } satisfies AccountReleasedPayload).catch((error: unknown) =>
    console.error('[App] telling the windows of the sign-out failed:', error),
  );
  await Promise.all(notes.map(releaseNote));
  await bridge()?.closeTaskModalWindow().catch(() => undefined);
}

let installed = false;

export async function installAccountRelease(listen: Listen = platformListen): Promise<void> {
  if (installed) return;
  installed = true;
  onSignOut((accountId) => signOutEverywhere(accountId));
  await listen<AccountReleasedPayload>(ACCOUNT_RELEASED_EVENT, () => releaseWindow());
}

/** A note prepared ahead is given a task of whoever is signed in now: it holds that account's data. */
export function resumeAccount(): void {
  released = false;
}

/** For tests: a window that has not signed out. */
export function resetAccountRelease(): void {
  released = false;
  installed = false;
  dropAccountData = () => undefined;
}
