// Start of a sticky note's window: only what a note needs, never the board,
// the layout or the other screens.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { NoteApp } from './NoteApp';
import { installNoteTaking, isPreparedNote } from './preparedNote';
import { startWindow } from './windowStart';

startWindow();

// Drawn as soon as its code has run, and asked to be shown in that same
// turn: notes opened together each draw in one go on the shared thread.
const root = createRoot(document.getElementById('root')!);
flushSync(() => root.render(<NoteApp />));

if (isPreparedNote(window.location.hash)) installNoteTaking();
