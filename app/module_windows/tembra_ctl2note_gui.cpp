// Ctl2Note's window: the note it plays, its frequency and the Pitch
// controller's units per semitone.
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

enum { PITCH, FIRST, RANGE, TRANSPOSE, FINETUNE };
constexpr unsigned APP_TEXT_NOTE = 286;
constexpr int TEXT_HZ = 61, TEXT_SEMITONE = 69, TEXT_FREQUENCY = 103;

// A controller's value as the module uses it (read without a lock).
int32_t ctl(const tembra_module* m, uint32_t n) {
    if (n >= m->ctl_count) return 0;
    const tembra_ctl& c = m->ctls[n];
    return std::clamp(tembra_ctl_get(&c), c.min, c.max);
}

}  // namespace

// The three lines for note value n (256 a semitone, 0 = C0) and the Range
// controller; a line left empty is not drawn.
void ctl2note_gui_lines(int32_t n, int32_t range, char lines[3][128]) {
    const int64_t u = int64_t(n) + 67584;
    lines[0][0] = lines[2][0] = 0;
    if (u >= 0)
        std::snprintf(lines[0], 128, "%s = %c%d (%.02f)", tembra_app_text(APP_TEXT_NOTE),
                      "CcDdEFfGgAaB-"[(u / 256) % 12], int(u / 3072 - 22), double(n) / 256);
    std::snprintf(lines[1], 128, "%s = %.02f %s", tembra_text(TEXT_FREQUENCY),
                  16.333984375 * std::exp2(double(n) / 256 / 12), tembra_text(TEXT_HZ));
    if (range != 0) std::snprintf(lines[2], 128, "1 %s = %.02f", tembra_text(TEXT_SEMITONE), 32768.0 / range);
}

int ctl2note_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(tembra_module_win));
    case EV_INIT: tembra_module_win_init(win); return 1;
    case EV_CLOSE: return 1;
    case EV_DRAW: break;
    default: return ev->type >= EV_POINTER_DOWN && ev->type <= EV_POINTER2_MOVE ? 1 : 0;
    }
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    if (const tembra_module* m = tembra_module_win_module(win, tembra_ctl2note)) {
        char lines[3][128];
        const int32_t range = ctl(m, RANGE);
        const int32_t n = (ctl(m, FIRST) + ctl(m, TRANSPOSE) - 128 + m->relative_note) * 256 + ctl(m, FINETUNE) - 256 +
                          m->finetune + ctl(m, PITCH) * range / 128;
        ctl2note_gui_lines(n, range, lines);
        const int a = char_y_size(wm);
        wm->draw_color = wm->c_2;
        for (int i = 0; i < 3; i++)
            if (lines[i][0]) draw_string(lines[i], 0, i * a, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}
