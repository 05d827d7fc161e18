// The ending signals (SIGTERM, SIGHUP, SIGINT: a shutdown, a closed
// terminal, Ctrl+C).  The windowed program ends as a confirmed exit does,
// the session saved, without a question; a command-line render stops and
// removes its temporary file.  A SIGHUP or SIGINT the program was started
// with ignored (nohup, a background job) stays ignored.  The handler only
// notes the signal; the event hook (or the render's progress callback)
// acts on it on the main thread.  A render that has not begun its file yet
// (it reads the song) has nothing to clean up: the signal ends it at once.
#pragma once

struct window_manager;

// Installs the handlers (the previous ones are kept for zintra_signals_remove).
void zintra_signals_install();
void zintra_signals_remove();
// While on (a command-line render before it begins its file), an ending
// signal ends the program from the handler itself: "zintra: stopped by
// SIGTERM; nothing was written" on standard error and the status 128 + the
// signal, as a shell gives a program the signal ended.  Off (also after
// zintra_signals_remove), the signal is only noted.
void zintra_signals_end_at_once(bool on);
// The signal noted since the install (0 when none).
int zintra_signal_noted();
// When an ending signal came: the exit request of a confirmed exit.  True
// when it was set.
bool zintra_signals_check(window_manager* wm);
