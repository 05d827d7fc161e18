// The export dialog: import, WAV, FLAC or OGG export with its progress
// window, the speed test and MIDI.
//
// Everything here runs on the main thread.  The engine renders an audio
// export on its own worker thread and calls export_progress_callback from
// the main thread between its waits; the only thing the user interface
// hands to the worker is the engine's export stop request.
#pragma once

#include <cstdint>

struct window;
struct window_event;
struct window_manager;
struct zintra_win_data;

// Dialog item ids of the "Select export format" dialog.
constexpr int32_t EXPORT_ITEM_DEPTH = 0x64707468;    // "dpth"
constexpr int32_t EXPORT_ITEM_MODE = 0x6D6F6465;     // "mode"
constexpr int32_t EXPORT_ITEM_QUALITY = 0x71717171;  // "qqqq"

constexpr int EXPORT_OGG_DEFAULT_QUALITY = 40;

// The data block of the progress window's inner window (export_wav_handler).
struct export_progress_data {
    window* win;
    window* main_win;
    zintra_win_data* main_data;
    int32_t progress;  // 0..256
    window* cancel_btn;
    const char* kept_name;  // the file of that name the export would replace, or null
    uint8_t quit_after;     // Yes to the exit question: leave once the export has stopped
};

// Runs the whole dialog modally: the "Export/import" menu, the import, or
// the format dialog, the file name, the export and its progress window.
void export_project(window* main_win);

// The progress window's inner window: the Cancel button and the bar.
int export_wav_handler(window_event* ev, window_manager* wm);
// Progress callback of the engine's export (`user` is the progress window's
// export_progress_data): stores and draws the progress, then runs one step
// of the event loop and one frame step; the frame step's result.
int export_progress_callback(void* user, int progress);
// The Cancel button's action: asks the engine's export to stop.
int export_cancel_handler(void* user_data, window* button, window_manager* wm);
// The exit question while an export renders, beside its progress window
// (not over it): "Exit to OS?" with what leaving does to the export.  Yes
// cancels the export as Cancel does, and the program leaves once it has
// stopped; No, Escape or a closed question let it go on.  False when no
// export renders (nothing asked).
bool export_ask_exit(window* main_win);
