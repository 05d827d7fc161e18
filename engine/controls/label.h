// The static label: shows its window name.
#pragma once

#include <cstdint>

#include "engine/controls/control.h"

// With neither LABEL_TOP nor LABEL_BOTTOM the text is centred vertically; with both, LABEL_TOP
// wins.
constexpr uint32_t LABEL_TOP = 0x1;
constexpr uint32_t LABEL_BOTTOM = 0x2;
constexpr uint32_t LABEL_WRAPPED = 0x4;
constexpr uint32_t LABEL_OWN_COLOR = 0x8;

struct label_data {
    control_head head;
    // Recorded on focus-in, used on pointer-up.
    window* prev_focus;
    uint32_t flags;
};

int label_handler(window_event* ev, window_manager* wm);
uint32_t label_get_flags(window* win);
void label_set_flags(window* win, uint32_t flags);
