/*
 * Turns a module's stored colour into the one shown on screen, using how dark the pattern
 * background is to decide whether to mix in the theme's c_3.
 */
#include "app/pattern_editor/module_color.h"

#include "app/pattern_editor/pat_editor.h"
#include "app/core/zintra_win.h"
#include "engine/wm/wm_image.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

int zintra_color_darkness(uint16_t c) {
    int sum = wm_widen_text((c >> 10) & 31) + wm_widen_text((c >> 5) & 31) + wm_widen_text(c & 31);
    return (765 - sum) / 3;
}

uint16_t get_module_color(int module, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "get_module_color");
    if (!d) return 0;
    window_manager* wm = main_win->wm;
    tembra_module* m = d->engine && d->engine->net ? tembra_get_module(module, d->engine->net) : nullptr;
    if (!m) return wm->c_3;
    uint16_t c = wm_rgb(m->color[0], m->color[1], m->color[2]);
    const auto* b = static_cast<const pat_body_data*>(d->pat_body);
    // The body's darkness comes first, as its background may be themed apart from c_1, which
    // stands in when no body is registered.
    int darkness = b ? b->bg_darkness : zintra_color_darkness(wm->c_1);
    return darkness < 64 ? blend_colors(c, wm->c_3, 128) : c;
}
