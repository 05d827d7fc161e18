// Windows of the generator module types: their handlers, and what they
// share (making and removing a module's own window, the option menus of
// synth texts, the drawn 32-step waveform with its bars, preview and pen).
// Everything here runs on the main thread.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"
#include "app/module_windows/tembra_gui.h"

struct tembra_net;
struct opt_menu;

// ------------------------------------------------------------- handlers

int analog_generator_gui_handler(window_event* ev, window_manager* wm);
int analog_generator_options_handler(void* user_data, window* button, window_manager* wm);
int generator_gui_handler(window_event* ev, window_manager* wm);
int fmx_gui_handler(window_event* ev, window_manager* wm);
int drumsynth_gui_handler(window_event* ev, window_manager* wm);
int spectravoice_gui_handler(window_event* ev, window_manager* wm);
void spectravoice_draw_grid(int x, int y, int w, int h, window* win);
int vplayer_gui_handler(window_event* ev, window_manager* wm);
// The Vorbis player's Load button: a file dialog, then the file into the
// module (vplayer_load_copy).
int vplayer_load(void* user_data, window* button, window_manager* wm);

// Window data of the types whose data other files fill in after creation.
struct generator_gui_data {
    void* data;       // the module's data block
    int32_t module;
    tembra_net* net;
    int32_t draw_ysize;
};
struct analog_gui_data {
    window* win;
    void* data;
    int32_t module;
    tembra_net* net;
    window* options;
    int32_t bars_ysize;
};
struct fmx_gui_data {
    void* data;
    int32_t module;
    tembra_net* net;
    int32_t h, e, s, f;
    int32_t ysize;  // the height the window asks for
};
struct drumsynth_gui_data {
    void* data;
    int32_t module;
    tembra_net* net;
    int32_t text_ysize;
};
struct spectravoice_gui_data {
    window* win;
    void* data;
    int32_t module;
    tembra_net* net;
};
// Rebuilds the module's wavetable through its worker and redraws the window.
int spectravoice_gui_recalc(spectravoice_gui_data* g, window_manager* wm);
struct vplayer_gui_data {
    void* data;
    int32_t module;  // -1 until the module sets it
    tembra_net* net;
    window* load;
};

// ------------------------------------------------------- shared helpers

// Making, sizing and removing the window, sending options and counting
// edits: app/module_windows/tembra_gui.h.
// The window's data block, as the handler's record.
template <class T>
T* tembra_gen_window_data(window* w) {
    return w ? static_cast<T*>(w->data) : nullptr;
}
// Controller `ctl` of module `slot` as the render sees it, limited to its
// range (0 when the module or controller is missing).
int32_t tembra_gen_ctl(int slot, tembra_net* net, int ctl);
// The name of note d: a letter of "CcDdEFfGgAaB" (d taken unsigned) and
// the octave digit, or "?" for an octave of 10 or more.
void tembra_gen_note_name(int d, char out[3]);
// Note d of a sample's base pitch index less the module's relative note,
// one lower for a finetune of 128 or more, one higher below -128.
int tembra_gen_module_note(int d, int slot, tembra_net* net);

// Drawn waveform.  The bars of the 32 steps over the window's width `w` in
// an area `h` high (zero steps as a line of colour `zero`).
void tembra_gen_draw_bars(int8_t* drawn, int w, int h, uint16_t bar, uint16_t zero, window_manager* wm);
// The step the pen at x is over (-1 outside), and the value at y in an area
// h high (-127..127; within `dead` pixels of the axis 0, unless dead < 0).
int tembra_gen_pen_step(int x, int w);
int tembra_gen_pen_value(int y, int h, int dead);
// A pen event on the bars: stores the step's value, marks the waveform
// changed, redraws the window and counts the change.  False when the event
// is not a left-button press or move over the bars.
bool tembra_gen_pen(window_event* ev, window* win, int8_t* drawn, uint8_t* changed, int h, int dead, tembra_net* net);

// The preview shapes of the waveform previews.
enum : int {
    GEN_PREVIEW_TRIANGLE,
    GEN_PREVIEW_SAW,
    GEN_PREVIEW_SQUARE,
    GEN_PREVIEW_NOISE,
    GEN_PREVIEW_DRAWN,
    GEN_PREVIEW_SIN,
    GEN_PREVIEW_HSIN,
    GEN_PREVIEW_ASIN,
    GEN_PREVIEW_PSIN,
    GEN_PREVIEW_SPLINE,
};
// The preview's d (-128..128) at t (0..1023) for a shape; `seed` carries
// the noise from column to column.
int tembra_gen_preview_d(int shape, int t, int8_t* drawn, uint32_t* seed);
// The preview line over n columns at the top of the locked window, in c_2
// with its axis at opacity 80.
void tembra_gen_draw_preview(int shape, int n, int8_t* drawn, window_manager* wm);
