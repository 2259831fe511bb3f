// Start of a sticky note's window: only what a note needs, never the board,
// the layout or the other screens.
import { createRoot } from 'react-dom/client';
import { NoteApp } from './NoteApp';
import { installNoteTaking, isPreparedNote } from './preparedNote';
import { startWindow } from './windowStart';

startWindow();

createRoot(document.getElementById('root')!).render(<NoteApp />);

if (isPreparedNote(window.location.hash)) installNoteTaking();
