// A restart the program makes itself (a setting that takes effect only at
// start: the autosave, the colour theme, the language, "Clear settings")
// keeps the work in progress.  Before the start-up runs again the project
// is written into memory, with its undo history and the window's state
// (file name, unsaved changes, the session stack's level and names); the
// next start-up brings them back in place of the command line's file, the
// last session or the template.  Only the settings change.  Nothing is
// written into the user's folders for it; the session is saved as at any
// close.  Main thread only.
#pragma once

struct window;
struct window_manager;

// The window manager's restart hook: keeps the project for the next start.
// What would not come back (an undo history that cannot be kept, a
// Sampler's recording in progress) is named in a question: "Restart
// anyway?".  A song playing stops as at Stop (a pattern take lands) only
// once the restart goes ahead, and what the stop lands is kept.  0 when the
// restart may go ahead; -1 when it must not: the user said no (Escape, a
// closed question; a song playing then plays on), or the project itself
// could not be kept (the window and the terminal say why).
int zintra_restart_keep(window_manager* wm);
// As the windows close for the restart: the session is written as at any
// close, and what the session file then holds is noted for the next start.
void zintra_restart_closing(window_manager* wm);
// Whether a kept project waits for the next start-up.
bool zintra_restart_pending();
// Brings the kept project back into the main window, as it was: true when
// it came back.  False when none was kept, or when it could not be loaded
// (the window and the terminal say why); either way nothing is kept after.
bool zintra_restart_restore(window* main_win);
