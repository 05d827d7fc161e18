// The Sampler's instrument editor: the container with its Samples and
// Envelopes tabs, the left panel (sample slots, sample properties, note
// map, file menu), the waveform panel, its menu commands, the sample
// dialogs, the sample effects and the envelope editor.  Everything works in
// place on the Sampler's chunks.
#pragma once

#include <cstdint>
#include <string>

#include "engine/wm/wm.h"

struct tembra_net;
struct sampler_data;
struct tembra_sample_editor_parts;

// ------------------------------------------------------------ samples

// One sample of a Sampler as every editor reads it.  `header` null: the
// sample does not exist; `frames` null: it has no sound.
struct sample_descriptor {
    uint8_t* header;        // 44-byte sample header (chunk 2n+1)
    uint8_t* frames;        // frame data (chunk 2n+2), interleaved when stereo
    uint32_t byte_size;     // size of the frames chunk
    uint32_t length;        // frames = byte_size / frame_bytes
    int format;             // 0 int8, 1 int16, 2 float32 (header flags bits 4-5)
    int bits;               // 8, 16, 32
    int channels;           // 1 or 2 (header flag bit 6)
    int frame_bytes;        // bytes per sample x channels
    int rate;               // the frames chunk's rate
    uint32_t chunk_flags;
};

void sample_get_info(int module, int n, tembra_net* net, sample_descriptor* d);

// Holds a Sampler's sample data writers' lock (sampler_data::edit) for a
// scope: while it is held the recording worker puts no take in, so the
// frames read here stay.  Main thread; null data holds nothing.
struct sample_edit_guard {
    sampler_data* data;
    explicit sample_edit_guard(sampler_data* d);
    ~sample_edit_guard();
    sample_edit_guard(const sample_edit_guard&) = delete;
    sample_edit_guard& operator=(const sample_edit_guard&) = delete;
};

// A whole-sample change built aside (main thread).  The new frames are made
// from the old ones under the writers' lock only: the render reads the old
// frames meanwhile and never writes them, and the recording worker, the one
// other writer of sample data, is held off.  commit() puts the new frames,
// header and chunk information in with a pointer exchange under the module
// mutex, and frees the old frames after releasing it.
struct sample_rebuild {
    sample_edit_guard guard;
    int module;
    int n;
    tembra_net* net;
    sample_descriptor old;         // the sample as it is (old.header null: none)
    uint8_t header[44];            // the new header: a copy of the old one to change
    uint8_t* frames = nullptr;     // the new frames (tracked block), null until made
    uint32_t chunk_flags = 0;      // the new frames chunk's flags and rate (the old ones at first)
    int rate = 0;

    sample_rebuild(int module, int n, tembra_net* net);
    ~sample_rebuild();
    sample_rebuild(const sample_rebuild&) = delete;
    sample_rebuild& operator=(const sample_rebuild&) = delete;
    // New frames of `bytes` (uninitialised), or a copy of the old ones;
    // null when there is no sample with frames or no memory.
    uint8_t* make(uint64_t bytes);
    uint8_t* copy();
    // The new sample as a descriptor (the new header's format and length).
    sample_descriptor made() const;
    // False (nothing changed) without new frames or when the module mutex
    // cannot be had.  A new rate renews the Sampler's rate tables.
    bool commit();
};
// After an edit of the Sampler's saved data: its windows redraw and the
// project counts as changed.
void sample_editor_edited(int module, tembra_net* net);

// ------------------------------------------------------------ container

struct sample_editor_left_data;
struct sample_editor_view;
struct envelope_editor_left_data;
struct envelope_editor_view;

struct sample_editor_container {
    window* win;
    sampler_data* data;
    int module;
    tembra_net* net;
    int tab;  // 0 Samples, 1 Envelopes
    window* close_btn;
    window* divider;
    int divider_pos[2];
    window* panels[4];  // "Sample editor L", "Sample editor R", "Envelopes editor L", "Envelopes editor R"
};

int sample_editor_container_handler(window_event* ev, window_manager* wm);
void sample_editor_switch_tab(sample_editor_container* c, int tab);
int sample_editor_divider_handler(void* user_data, window* win, window_manager* wm);
int sample_editor_close_handler(void* user_data, window* win, window_manager* wm);

// Creates the hidden "Multisample instrument" window of a Sampler (inner
// width large_window_xsize, height 200, parent the root window, host data
// the network) and writes the module fields into the container's and the
// panels' records, as the Sampler's own window does when it is made.
// Returns the decorated window.
window* sample_editor_create(int module, sampler_data* data, tembra_net* net, window_manager* wm);

// What a Sampler's window reaches in the editor it made (`frame` from
// sample_editor_create): the panels, the effect-module panel and the
// envelope shown (false for other windows); the waveform cache dropped,
// with request 2 the left panel asked to show the whole new sample.
bool sample_editor_parts(window* frame, tembra_sample_editor_parts* parts);
void sample_editor_changed(window* frame, int request);

// The container of a panel (its parent), or null.
sample_editor_container* sample_editor_container_of(window* panel);
// A left panel sets the shared divider's range (it scrolls the panel) from
// its content height while it is the current tab's left panel.
void sample_editor_set_scroll_range(window* panel, int content_ysize);
// The content height of a left panel of either tab (0 for other windows).
int sample_editor_panel_content_ysize(window* panel);

// ------------------------------------------------------------ left panel

struct sample_editor_left_data {
    window* win;
    sampler_data* data;
    int module;
    tembra_net* net;
    std::string menu_text;
    window* bars[5];  // volume, panning, finetune, relative note, loop type
    window* sustain_btn;
    int selected;      // 0..127
    int first_shown;   // 0, 16 .. 112
    int selection_source;  // 2 at start and after a load, 1 after a pick in the grid
    window* sample_btn;    // "Selected sample"
    window* range_btn;     // "Show samples"
    int key_xsize;         // 2..64
    window* zoom_out_btn;
    window* zoom_in_btn;
    window* notes_scroll;
    int content_ysize;
};

int sample_editor_handler_left(window_event* ev, window_manager* wm);
// The width the Samples tab's left panel needs in `font` for its captions,
// its bars with the sustain switch and its row of eight sample slots with
// the sample button.
int sample_editor_left_min_xsize(int font, window_manager* wm);
void sample_editor_update_bars(window* panel);
int sample_editor_ctl_handler(int bar, window* bar_win);
// Actions of the panel's buttons and bars (user data: the panel's record).
int sample_editor_sustain_btn_handler(void* user_data, window* win, window_manager* wm);
int sample_editor_zoom_in_handler(void* user_data, window* win, window_manager* wm);
int sample_editor_zoom_out_handler(void* user_data, window* win, window_manager* wm);
int sample_editor_notes_scroll_handler(void* user_data, window* win, window_manager* wm);
int sample_editor_range_handler(void* user_data, window* win, window_manager* wm);
int sample_editor_file_menu_handler(void* user_data, window* win, window_manager* wm);
// Selects sample n (0..127) and makes it the target of the Sampler's next
// recording.
void sample_editor_select(sample_editor_left_data* l, int n);
// The root key of the selected sample (the note that plays it at its own
// rate), -1 when the sample does not exist.
int sample_editor_root_key(const sample_editor_left_data* l);
// The samples 0..31 that an active voice plays, one bit each.
uint32_t sample_editor_playing_set(const sampler_data* data);

// ------------------------------------------------------------ waveform panel

struct sample_editor_view {
    window* win;
    sampler_data* data;
    int module;
    tembra_net* net;
    std::string menu_text;
    int32_t zoom;     // frames per pixel, 5 fraction bits; -1 not set yet
    int32_t centre;   // frame at the middle column
    window* scroll_bar;
    window* zoom_out_btn;
    window* zoom_in_btn;
    window* menu_btn;  // "Sample"
    window* play_btn;  // "SmpPlay"
    uint32_t info_sig[2];
    char info[256];
    int16_t* peaks;    // (min, max) pairs per column and channel
    uint32_t peaks_size;
    int32_t peaks_first;
    int32_t peaks_columns;  // 0 invalid
    int32_t peaks_zoom;
    uint8_t kbd_select;
    int32_t kbd_select_frame;
    uint8_t scroll_mode;
    window* select_btn;
    int drag;  // -1 none, 0 selecting, 1 scrolling, 2 loop start, 3 loop end
    int drag_x;
    int32_t drag_frame;
    int32_t drag_v1, drag_v2;
    int handle_size;
    int fade_pct[2];  // the Fade dialog's last values, 100 at start
    uint8_t paint;
    int32_t paint_frame, paint_value;
    int paint_channel;
    sample_editor_left_data* left;
    uint8_t pointer0_down, pointer1_down, pinch;
    int32_t pinch_zoom, pinch_dist, pinch_centre, pinch_mid_x, pinch_mid_y;
    int32_t p0_x, p0_y, p1_x, p1_y;
    uint8_t selection_cleared;  // the instrument's selection was cleared at the first draw
};

int sample_editor_handler_right(window_event* ev, window_manager* wm);
int64_t sample_editor_x_to_frame(const sample_editor_view* view, int x);
int64_t sample_editor_frame_to_x(const sample_editor_view* view, int64_t frame);
void sample_editor_make_menu(sample_editor_view* view);
void sample_editor_zoom(sample_editor_view* view, int direction, int anchor);

// ------------------------------------------------------------ menu commands

// 0..19 the menu, 20 + e the effects.
int sample_editor_do_menu_command(int command, sample_editor_view* view);
void sample_editor_delete_sample(int module, int sample, tembra_net* net, window_manager* wm);

// ------------------------------------------------------------ dialogs

double sample_frames_to_lines(double frames, int rate, tembra_net* net, sampler_data* data);
double sample_lines_to_frames(double lines, int rate, tembra_net* net, sampler_data* data);
void sample_editor_new_sample(int module, int sample, tembra_net* net, sample_editor_left_data* left);
int load_sample(int module, int sample, tembra_net* net, window_manager* wm);
void save_sample(int module, int sample, tembra_net* net, window_manager* wm);
void save_sample_format_dialog(int module, int sample, tembra_net* net, window_manager* wm);
void resample_dialog_open(sample_editor_view* view, int sample, int mode);
// Result callbacks of the modeless dialogs (item reports and buttons).
int sample_editor_new_dialog_handler(void* user_data, window* dialog, window_manager* wm);
int resample_dialog_handler(void* user_data, window* dialog, window_manager* wm);
// The saving format dialog's answer: writes "ss_format" and "ss_ogg_q" on OK.
struct dialog_item;
void save_sample_format_handler(dialog_item* items, int button);
// Writes sample n as WAV (type 1), OGG (3, quality 1..100) or FLAC (5)
// under a temporary name beside `name`, renamed when complete.  0, -1, or
// -2 with nothing written when the format can't hold that many frames.
int save_sample_to_file(const char* name, int module, int sample, tembra_net* net, int type, int quality);
// Resampling as the dialog's OK does it: mode 0 to the new rate `value`,
// mode 1 to `value` frames (crop: cut or extend only; keep_rate: the rate
// stays).  interp 0 off, 1 linear, 2 spline.  0 done, -1 refused.
int sample_resample(int module, int sample, tembra_net* net, int mode, double value, int interp, int crop,
                    int keep_rate);
// n frames resampled by the ratio q from `length` source frames.
void sample_resample_frames(const uint8_t* src, uint32_t length, int format, int channels, double q, int interp,
                            uint8_t* dst, uint32_t n);
// Shifts the tuning by 12 semitones per octave of the ratio q.
void sample_resample_tuning(double q, int8_t* finetune, int8_t* relnote);

// ------------------------------------------------------------ effects and conversions

// Effects submenu item e (0..8) on the selection (the whole sample when
// nothing is selected); Misc submenu item (0..8).
int sample_editor_effect(sample_editor_view* view, int effect);
int sample_editor_misc(sample_editor_view* view, int item);
// Open the two submenus at the pointer.
void sample_editor_effects_menu(sample_editor_view* view);
void sample_editor_misc_menu(sample_editor_view* view);

// ------------------------------------------------------------ envelope editor

int envelope_editor_handler_left(window_event* ev, window_manager* wm);
int envelope_editor_handler_right(window_event* ev, window_manager* wm);
const char* envelope_name(int envelope, int short_name);
