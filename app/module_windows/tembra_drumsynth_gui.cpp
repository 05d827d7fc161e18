// DrumSynth's window "DrumSynth GUI": the map of the drums over the octave.
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "app/module_windows/tembra_gen_gui.h"
#include "synth/net/tembra_text.h"

namespace {
constexpr int TEXT_NOTE_MAP = 178;  // "C,c,D,d - bass drum\nE,F,f - hi-hat\nG,g,A,a,B - snare drum"
}

// The type's whole event protocol lives here: the size query uses only the record's type, init
// fills the record, and drawing needs only the window and the text table.
int drumsynth_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* g = tembra_gen_window_data<drumsynth_gui_data>(win);
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(drumsynth_gui_data));
    case EV_INIT:
        g->net = static_cast<tembra_net*>(win->host_data);
        g->module = -1;
        // Measured with the window's own font passed in, so the height of the three-line map is
        // known before the first draw.
        g->text_ysize = font_string_y_size(tembra_text(TEXT_NOTE_MAP), win->font, wm);
        return 1;
    case EV_DRAW:
        wbd_lock(win, wm);
        draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
        wm->draw_color = wm->c_2;
        draw_string(tembra_text(TEXT_NOTE_MAP), 0, 0, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        return 1;
    // Pointer events count as handled although nothing in the map reacts to them.
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE: return 1;
    default: return 0;
    }
}
