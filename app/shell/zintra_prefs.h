// The application's preference pages: Main, Modules, Timeline, Toolbars
// and Recording, registered beside the engine's Interface and Audio pages
// in the engine's Preferences window.  Every control reads and writes one
// configuration key at once (a key at its default is removed), saves the
// configuration and shows the key's state in its caption or colour.  A
// setting that other windows read only at start sets the window manager's
// restart-needed flag.
#pragma once

#include <cstdint>

#include "engine/controls/prefs.h"
#include "engine/wm/wm.h"

struct zintra_win_data;

// The three words every page record starts with.
struct prefs_page_head {
    window* win;
    window* host;       // the main window
    zintra_win_data* zd;  // its data, or null when the check failed
};

enum prefs_main_control {
    PREFS_MAIN_TEMPLATE,
    PREFS_MAIN_RESET_TEMPLATE,
    PREFS_MAIN_SESSION_RESTORE,
    PREFS_MAIN_AUTOSAVE,
    PREFS_MAIN_BACKUP,
    PREFS_MAIN_CLEAR,
    PREFS_MAIN_LOG,
    PREFS_MAIN_CONTROLS,
};
struct prefs_main_data {
    prefs_page_head head;
    window* controls[PREFS_MAIN_CONTROLS];
};

enum prefs_modules_control {
    PREFS_MODULES_SCOPES,
    PREFS_MODULES_LEVELS,
    PREFS_MODULES_VISUALIZER,
    PREFS_MODULES_SPECTRUM,
    PREFS_MODULES_GRID,
    PREFS_MODULES_CONTROLS,
};
struct prefs_modules_data {
    prefs_page_head head;
    window* controls[PREFS_MODULES_CONTROLS];
    prefs_rows rows;  // laid out by the page's width
};

enum prefs_timeline_control {
    PREFS_TIMELINE_SHOW,
    PREFS_TIMELINE_LINENUM,
    PREFS_TIMELINE_HEX_LINES,
    PREFS_TIMELINE_HEX_TRACKS,
    PREFS_TIMELINE_GRID_X,
    PREFS_TIMELINE_GRID_Y,
    PREFS_TIMELINE_CONTROLS,
};
struct prefs_timeline_data {
    prefs_page_head head;
    window* controls[PREFS_TIMELINE_CONTROLS];
};

constexpr int PREFS_TOOLBARS = 3;
struct prefs_toolbars_data {
    prefs_page_head head;
    window* labels[PREFS_TOOLBARS];
    window* fields[PREFS_TOOLBARS];
    window* help;
    window* reset;
};

enum prefs_recording_control {
    PREFS_REC_METRONOME,
    PREFS_REC_FIT_TO_GRID,
    PREFS_REC_NOTE_Q,
    PREFS_REC_CTL_Q,
    PREFS_REC_CONTROLS,
};
struct prefs_recording_data {
    prefs_page_head head;
    window* controls[PREFS_REC_CONTROLS];
};

// Registers the application's sections around the engine's and opens the
// Preferences window (or raises it).
void prefs_open(window* main_win);
// Appends count (name, handler) pairs to the window manager's section
// table and ends it with a null name; a count below 1 only ends it.
void prefs_add_sections(const char* const* names, const window_handler* handlers, int count, window_manager* wm);

int prefs_main_handler(window_event* ev, window_manager* wm);
int prefs_modules_handler(window_event* ev, window_manager* wm);
int prefs_timeline_handler(window_event* ev, window_manager* wm);
int prefs_toolbars_handler(window_event* ev, window_manager* wm);
int prefs_recording_handler(window_event* ev, window_manager* wm);

// Each page's captions, colours and selected items from the configuration.
void prefs_main_items(prefs_main_data* p, window_manager* wm);
void prefs_modules_items(prefs_modules_data* p, window_manager* wm);
void prefs_timeline_items(prefs_timeline_data* p, window_manager* wm);
void prefs_toolbars_items(prefs_toolbars_data* p, window_manager* wm);
void prefs_recording_items(prefs_recording_data* p, window_manager* wm);

// The colour of a switch: c_btn when off, mixed with c_sel when on.
uint16_t prefs_switch_color(bool on, window_manager* wm);

// A file chosen as the starting template: a file with data becomes
// `template`; a missing or empty one is refused with the "not found"
// dialog.  Null or empty names do nothing.
void prefs_main_template_chosen(const char* name, window_manager* wm);

// The spectrum dialog: the action of the Modules page's "Spectrum
// analyzer" button (a modal dialog of four choices).
int prefs_modules_spectrum_handler(void* user_data, window* button, window_manager* wm);
// Its rows: FFT size, window function, spectrogram width and height.
enum prefs_spectrum_row { PREFS_FFT, PREFS_FFT_WINDOW, PREFS_FFT_WIDTH, PREFS_FFT_HEIGHT, PREFS_SPECTRUM_ROWS };
// The configuration key of a row.
const char* prefs_spectrum_key(int row);
// The item a row selects for its key (present or not, with its value);
// a value the list does not hold selects "Auto" (item 0).
int prefs_spectrum_item(int row, bool present, int value);
// What item `item` of a row stores: false to remove the key, else true
// with the value in *value.
bool prefs_spectrum_value(int row, int item, int* value);

// The text change of toolbar field n (0..2).
void prefs_toolbar_text_changed(prefs_toolbars_data* p, int n, window_manager* wm);
