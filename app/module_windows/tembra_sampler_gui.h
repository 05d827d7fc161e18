// The Sampler's window "Sampler GUI": Options, Load, Record and Edit, the
// size of the loaded samples and their base notes, the Record button's
// time while recording, and the hidden "Multisample instrument" window
// with the sample and envelope editors, which Edit shows and hides.
// Main thread only; the recording state and the voices are read relaxed.
#pragma once

#include <cstdint>

#include "engine/wm/wm.h"

struct sampler_data;
struct tembra_net;
struct tembra_subengine;

constexpr uint32_t SAMPLER_GUI_REC_PERIOD = 333;    // ms
constexpr uint32_t SAMPLER_GUI_EDITOR_PERIOD = 33;  // ms
constexpr int SAMPLER_EDITOR_YSIZE = 200;

struct sampler_gui_data {
    sampler_data* data;
    int module;  // -1 until set
    tembra_net* net;
    int editor_timer;  // -1 none
    uint8_t was_playing;
    int rec_timer;  // -1 none
    int blink;
    char rec_text[16];
    window* win;
    window* options_btn;
    window* load_btn;
    window* rec_btn;
    window* edit_btn;
    window* editor;  // the decorated "Multisample instrument" window
    int ysize;
};

int sampler_gui_handler(window_event* ev, window_manager* wm);
int sampler_options_handler(void* user_data, window* win, window_manager* wm);
int sampler_load_handler(void* user_data, window* win, window_manager* wm);
int sampler_record_handler(void* user_data, window* win, window_manager* wm);
int sampler_edit_btn_handler(void* user_data, window* win, window_manager* wm);
int sampler_gui_timer(void* user_data, wm_timer* timer, window_manager* wm);
int sampler_editor_timer(void* user_data, wm_timer* timer, window_manager* wm);
// The refresh step: the record timer and the Record button follow the
// recording thread.
void sampler_gui_update_rec(sampler_gui_data* g);

// Made at the module's init when its network has a window manager (the
// window and its height are recorded in the module); removed at close.
window* sampler_gui_new(int slot, tembra_net* net);
void sampler_gui_close(int slot, tembra_net* net);
// The window's record (null for any other window).
sampler_gui_data* sampler_gui_of(window* win);

// The questions before a file no reader takes is loaded as raw data: "Load
// raw data" and then its sample type, channels and rate (the defaults in
// *format, the answers written back).  0 load, 1 cancelled at the format,
// -1 refused (or no window manager).
struct sampler_raw_format;
int sampler_raw_questions(int slot, tembra_net* net, sampler_raw_format* format);

// The base note of sample n as the summary lists it: 0..119 a note, -1 no
// sample, anything else out of range.  `text` gets the name ("C5", "" or
// "??"; at least 3 bytes).
int sampler_base_note(int slot, tembra_net* net, int n);
void sampler_note_name(int note, char* text);
// The Record button's time of `frames` at `rate`: "%d:%d".
void sampler_rec_time_text(int32_t frames, int rate, char* text, int size);
