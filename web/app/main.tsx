// Page start-up, in every window: the error hooks first, then the start of
// the window's kind, loaded on its own, so a sticky note never loads the
// whole application.
import { installErrorHandlers } from '../foundation/api/errors';
import { noteAddressOf } from '../tasks/store/noteScope';

installErrorHandlers();

await (noteAddressOf(window.location.hash) ? import('./noteStart') : import('./appStart'));
