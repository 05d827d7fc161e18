// The Pitch Detector's window: the note and frequency last detected, their
// range over the last second, the frequency of the note it plays and the
// detector's reference frequencies.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "app/core/tembra_app_services.h"
#include "app/module_windows/tembra_gui.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/net/tembra_text.h"

namespace {

enum { DETECTOR_FINETUNE = 4 };
constexpr unsigned APP_TEXT_NOTE = 286;
constexpr int TEXT_HZ = 61, TEXT_FREQUENCY = 103, TEXT_OUTPUT_FREQUENCY = 104, TEXT_RANGE = 106,
              TEXT_BASE_FREQUENCIES = 443;

// Three quarters of a, one quarter of b, per 5-bit channel.
uint16_t mix_3_1(uint16_t a, uint16_t b) {
    uint16_t out = 0;
    // Works on the three 5-bit fields at bits 0, 5 and 10, so no channel carries into the next.
    // Channels of 31 and 0 mix to 93 / 4 = 23.
    for (int shift = 0; shift <= 10; shift += 5)
        out = uint16_t(out | ((((a >> shift) & 31) * 3 + ((b >> shift) & 31)) / 4) << shift);
    return out;
}

}  // namespace

int pitch_detector_gui_lines(const pitch_detector_shown& s, int32_t finetune, char lines[6][160]) {
    // Both are in semitones: a finetune of 256 is no shift and 512 is one semitone up, while
    // note_value counts 1/256 semitones from C0.
    const double g = double(finetune - 256) / 256, w = double(s.note_value) / 256;
    std::snprintf(lines[0], 160, "%s = %s (%.02f)", tembra_app_text(APP_TEXT_NOTE), s.note, w);
    std::snprintf(lines[1], 160, "%s = %.02f %s", tembra_text(TEXT_FREQUENCY), double(s.freq), tembra_text(TEXT_HZ));
    // Left empty unless both limits are set; the draw code tests for this.
    lines[2][0] = 0;
    if (s.lowest != 0 && s.highest != 0)
        std::snprintf(lines[2], 160, "%s: %.02f ... %.02f %s", tembra_text(TEXT_RANGE), double(s.lowest),
                      double(s.highest), tembra_text(TEXT_HZ));
    // Equal temperament from a C0 of about 16.334 Hz, with twelve semitones doubling the
    // frequency. Note 57 with no shift gives 16.334 * 2^4.75, shown as 439.53.
    std::snprintf(lines[3], 160, "%s = %.02f %s", tembra_text(TEXT_OUTPUT_FREQUENCY),
                  16.333984375 * std::exp2((g + w) / 12), tembra_text(TEXT_HZ));
    std::snprintf(lines[4], 160, "%s: (%s)", tembra_text(TEXT_BASE_FREQUENCIES), tembra_text(TEXT_HZ));
    // A4 is 57 semitones above C0, four octaves and nine semitones, so finetune moves both
    // references by the same ratio.
    std::snprintf(lines[5], 160, "C0 = %.02f; A4 = %.02f;", 16.333984375 * std::exp2(g / 12),
                  16.333984375 * std::exp2((g + 57) / 12));
    return 6;
}

int pitch_detector_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(tembra_module_win));
    case EV_INIT: tembra_module_win_init(win); return 1;
    case EV_CLOSE: return 1;
    case EV_DRAW: break;
    // Pointer events in this range are reported as handled although they do nothing here.
    default: return ev->type >= EV_POINTER_DOWN && ev->type <= EV_POINTER2_MOVE ? 1 : 0;
    }
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    tembra_module* m = tembra_module_win_module(win, tembra_pitch_detector);
    pitch_detector_shown s{};
    // With no module or no view the window still gets its background, and the lock below is still
    // released.
    if (m && pitch_detector_view(m, &s)) {
        const tembra_ctl* ft = m->ctl_count > DETECTOR_FINETUNE ? &m->ctls[DETECTOR_FINETUNE] : nullptr;
        // Falls back to 256, meaning no shift, when the module has too few controllers.
        const int32_t finetune = ft ? std::clamp(tembra_ctl_get(ft), ft->min, ft->max) : 256;
        char lines[6][160];
        pitch_detector_gui_lines(s, finetune, lines);
        const int a = char_y_size(wm);
        int y = 0;
        wm->draw_color = wm->c_2;
        for (int i = 0; i < 6; i++) {
            if (i == 4) wm->draw_color = mix_3_1(wm->c_2, win->color);
            // Skips the missing range without advancing y, so the lines below move up and leave no
            // gap.
            if (i == 2 && !lines[i][0]) continue;
            draw_string(lines[i], 0, y, wm);
            y += a;
        }
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}
