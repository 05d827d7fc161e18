// The touch theremin: a free-standing window that turns the screen into a
// continuous pitch surface.  The horizontal position of each pointer gives
// a pitch within a range of whole octaves, the vertical position the
// velocity; every move sends a pitch event to the engine's current
// generator through the keyboard ring.  Up to 32 pointers play at once.  A
// release with Shift held writes one set-pitch event at the pattern cursor.
// Main thread only.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct zintra_win_data;
struct tconfig_store;

constexpr int THEREMIN_POINTERS = 32;
constexpr int THEREMIN_TOP_PITCH = 30720;  // note 0
constexpr int THEREMIN_OCTAVE_PITCH = 3072;
constexpr int THEREMIN_OCTAVES_MAX = 10;
constexpr int THEREMIN_FIRST_OCTAVE_MAX = 8;
constexpr int THEREMIN_OCTAVES_DEFAULT = 2;
constexpr int THEREMIN_FIRST_OCTAVE_DEFAULT = 4;

struct theremin_data {
    window* win;
    window* main_window;
    zintra_win_data* win_data;
    window* octaves_bar;       // "Octaves": value + 1 octaves
    window* first_octave_bar;  // "First octave"
    window* close_btn;
    int32_t top_height;
    uint8_t last_velocity;
    uint16_t last_pitch;
    uint8_t changed;
};

// The bar values the configuration asks for: "Octaves" (0..9) from
// `th_oct` (1..10) and "First octave" (0..8) from `th_off`; missing or
// out-of-range keys keep the defaults (2 octaves from octave 4).
struct theremin_settings {
    int octaves_value;
    int first_octave;
};
theremin_settings theremin_read_settings(tconfig_store* store);

// Pitch of window x in a window `width` wide: 30720 - 3072 f - x 3072 n / W,
// within 0..30720; the left edge's pitch when the width is not positive.
int theremin_pitch(int x, int width, int octaves, int first_octave);
// Velocity of window y: 128 at the top of the play area (y = T + 2 i), 0 at
// i above the bottom, within 0..128; 128 when the play area has no height.
int theremin_velocity(int y, int height, int top_height, int interval);

void theremin_open(window* main_win);
int theremin_handler(window_event* ev, window_manager* wm);
int theremin_close_handler(void* user_data, window* win, window_manager* wm);
int theremin_octaves_handler(void* user_data, window* win, window_manager* wm);
int theremin_redraw_handler(void* user_data, window* win, window_manager* wm);
