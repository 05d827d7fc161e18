// The Preferences window: registered sections in a list on the left, the
// selected section's page on the right.  Every control of a page writes its
// configuration key and saves the configuration at once; a setting that
// acts only after a restart sets wm->prefs_restart_needed, and closing the
// window then asks whether to restart now.  The engine's own pages are
// Interface and Audio.
#pragma once

#include "engine/controls/control.h"

struct prefs_win_data {
    control_head head;
    window* close;
    window* list;
    int32_t list_xsize;
    int32_t section;
    window* page;
};

enum prefs_interface_control {
    PREFS_MAXFPS,
    PREFS_ROTATION,
    PREFS_CONTROL_TYPE,
    PREFS_ZOOM_BUTTONS,
    PREFS_DOUBLE_CLICK,
    PREFS_COLOR_THEME,
    PREFS_FONTS,
    PREFS_SCALE,
    PREFS_TEXT_KEYBOARD,
    PREFS_SHORTCUTS,
    PREFS_LANGUAGE,
    PREFS_HIDE_RECENT,
    PREFS_SHOW_HIDDEN,
    PREFS_INTERFACE_CONTROLS,
};

// The rows of buttons of a page.  The page lays them out by its width
// whenever it is laid out (prefs_rows_layout on EV_AFTER_LAYOUT): the
// buttons of a row stand side by side on equal shares when each has room
// there for the widest text it may show, else each on a line of its own,
// one under the other.  A hidden button takes no place.
constexpr int PREFS_ROWS_MAX = 16;
struct prefs_rows {
    window* button[PREFS_ROWS_MAX];
    int16_t row[PREFS_ROWS_MAX];   // the row the button was put in
    int16_t need[PREFS_ROWS_MAX];  // the width its widest text needs
    int32_t count;
    int32_t rows;  // rows ended
};
// The width button `b` needs to show `text` whole in its font.
int prefs_button_need(window* b, const char* text);
// Puts `b` at the end of the current row; `need` as from prefs_button_need.
void prefs_rows_add(prefs_rows* r, window* b, int need);
void prefs_rows_end_row(prefs_rows* r);
// Places the buttons in a page `xsize` wide from its top; the height taken
// (an interval below each line included).
int prefs_rows_layout(prefs_rows* r, int xsize, window_manager* wm);

struct prefs_interface_data {
    control_head head;
    window* controls[PREFS_INTERFACE_CONTROLS];
    prefs_rows rows;
};

enum prefs_audio_control { PREFS_BUFFER, PREFS_FREQUENCY, PREFS_DRIVER, PREFS_OUTPUT, PREFS_INPUT, PREFS_AUDIO_CONTROLS };

struct prefs_audio_data {
    control_head head;
    window* controls[PREFS_AUDIO_CONTROLS];
};

// The Camera page: which camera ("camera", none for automatic) and its
// rotation ("cam_rotate").  No section registers it on this platform.
enum prefs_camera_control { PREFS_CAMERA, PREFS_CAMERA_ROTATION, PREFS_CAMERA_CONTROLS };

struct prefs_camera_data {
    control_head head;
    window* controls[PREFS_CAMERA_CONTROLS];
};

// Appends the Interface and Audio sections to the registered ones.
void prefs_add_engine_sections(window_manager* wm);
// Clears the registered sections.
void prefs_clear_sections(window_manager* wm);
int prefs_add_section(const char* name, window_handler handler, window_manager* wm);
void prefs_win_open(void* host_data, window_manager* wm);
int prefs_win_handler(window_event* ev, window_manager* wm);
int prefs_section_select(void* user_data, window* list, window_manager* wm);
int prefs_win_close(void* user_data, window* win, window_manager* wm);
int prefs_interface_handler(window_event* ev, window_manager* wm);
int prefs_audio_handler(window_event* ev, window_manager* wm);
// The Fonts dialog of the Interface page.
window* prefs_ui_fonts_open(window_manager* wm);
int prefs_ui_fonts_dialog_handler(void* user_data, window* win, window_manager* wm);
// The text a chooser of the Interface page shows (for the tests too).
void prefs_interface_text(prefs_interface_data* d, window_manager* wm);
void prefs_audio_text(prefs_audio_data* d, window_manager* wm);
int prefs_camera_handler(window_event* ev, window_manager* wm);
void prefs_camera_text(prefs_camera_data* d, window_manager* wm);
