// Page start-up, in every window: the error hooks first, then the start of
// the window's kind, loaded on its own, so a sticky note never loads the
// whole application.
import { installErrorHandlers } from '../foundation/api/errors';
import { noteAddressOf } from '../tasks/store/noteScope';
import { whenQuiet } from '../foundation/whenQuiet';
import { isPreparedEditor } from './preparedEditorStart';

// The longest a prepared editor waits for the thread to be free.
const PREPARED_EDITOR_WAIT_MS = 10_000;

installErrorHandlers();

// A prepared editor waits for its task: it loads the application once the
// windows' start-up work (the main window's, the notes') leaves the shared
// thread free, not beside it. Handed a task before, it is not taken and the
// editor opens in a window of its own.
if (isPreparedEditor(window.location.hash)) {
  await new Promise<void>((loaded) => whenQuiet(() => loaded(), PREPARED_EDITOR_WAIT_MS));
}

await (noteAddressOf(window.location.hash) ? import('./noteStart') : import('./appStart'));
