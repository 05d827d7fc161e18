// ADSR's window: the four stages of the envelope in cells of a control's
// size, each with its curve shape.
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "synth/modules/common/tembra_env.h"
#include "app/module_windows/tembra_gui.h"
#include "synth/modules/control/tembra_control.h"

namespace {

// Controller indexes as raw_ctl takes them, counted from 0.
enum { SUSTAIN_LEVEL = 3, ATTACK_CURVE = 5, DECAY_CURVE = 6, RELEASE_CURVE = 7, SUSTAIN = 8 };
constexpr int SUSTAIN_ON = 1;

// An index past the module's controllers reads as 0 instead of running off the array.
int32_t raw_ctl(const tembra_module* m, uint32_t n) { return n < m->ctl_count ? tembra_ctl_get(&m->ctls[n]) : 0; }

// Centres the text in a cell b wide, just under it: with b 40 and a text 8 wide it starts 16
// pixels in.
void letter(const char* text, int cell_x, int b, window_manager* wm) {
    draw_string(text, cell_x + (b - string_x_size(text, wm)) / 2, b + 1, wm);
}

}  // namespace

// Sixteen segments from (x, y0) over `span` pixels towards y1, bent by the
// curve shape as the envelope bends its stage.
void adsr_draw_curve(int x, int span, int y0, int y1, uint16_t color, int shape, window_manager* wm) {
    int px = x, py = y0;
    for (int k = 1; k <= 16; k++) {
        // The curve's input runs to 2048 * 16 = 32768, the full scale that the height below is
        // divided by. A negative span draws leftwards; decay and release use this to start at
        // their low end, as attack does.
        const int m = tembra_env_curve(2048 * k, shape);
        const int nx = x + k * span / 16;
        const int ny = y0 + int(int64_t(y1 - y0) * m / 32768);
        draw_line(px, py, nx, ny, color, wm);
        px = nx;
        py = ny;
    }
}

int adsr_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(tembra_module_win));
    case EV_INIT: tembra_module_win_init(win); return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE: return 1;
    case EV_DRAW: break;
    default: return 0;
    }
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    if (const tembra_module* m = tembra_module_win_module(win, tembra_adsr)) {
        const int b = wm->control_size;
        // Height of the sustain line, measured downwards: level 32768 gives 0, the top, and with b
        // 40 a level of 8192 gives 30.
        const int s = b - int(int64_t(b) * raw_ctl(m, SUSTAIN_LEVEL) / 32768);
        const uint16_t sep = blend_colors(wm->c_1, wm->c_2, 64), c = wm->c_2;
        wm->draw_color = c;
        for (int i = 0; i <= 4; i++) draw_box(i * b, 0, 1, b, sep, wm);
        adsr_draw_curve(0, b, b, 0, c, int(raw_ctl(m, ATTACK_CURVE)), wm);
        letter("A", 0, b, wm);
        adsr_draw_curve(2 * b, -b, s, 0, c, int(raw_ctl(m, DECAY_CURVE)), wm);
        letter("D", b, b, wm);
        // Sustain that is switched off is shown dimmed. The opacity belongs to the window manager
        // and must be back at 255 before the release stage is drawn.
        if (raw_ctl(m, SUSTAIN) != SUSTAIN_ON) wm->opacity = 100;
        draw_line(2 * b, s, 3 * b, s, c, wm);
        letter("S", 2 * b, b, wm);
        wm->opacity = 255;
        adsr_draw_curve(4 * b, -b, b, s, c, int(raw_ctl(m, RELEASE_CURVE)), wm);
        letter("R", 3 * b, b, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}
